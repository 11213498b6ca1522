#include <fmt/format.h>

#include <span>
#include <string>
#include <vector>

#include "cli/handlers.hpp"
#include "control_plane/service/accounts.hpp"
#include "control_plane/service/route_session.hpp"
#include "platform/text/text.hpp"
#include "status/account_list.hpp"
#include "tui/menus.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

constexpr std::string_view kRemoveUsage = "usage: vl remove [account-id-or-label] [--yes]";

struct RemoveArgs {
  std::optional<std::string> selector;
  bool yes = false;
};

// `--yes` may stand before or after the selector. An unknown flag or a second selector ends in the
// usage text, so `vl remove a b` fails at `b`.
Result<RemoveArgs> read_remove_args(Args args) {
  RemoveArgs parsed;
  for (const std::string& arg : args) {
    if (arg == "--yes") {
      parsed.yes = true;
    } else if (arg.starts_with("-") || parsed.selector) {
      return fail(std::string(kRemoveUsage));
    } else {
      parsed.selector = arg;
    }
  }
  return parsed;
}

/// The one record whose `id` or `label` is the selector.
Result<const AccountRecord*> record_by_selector(std::span<const AccountRecord> accounts,
                                                const std::string& selector) {
  const AccountRecord* match = nullptr;
  for (const AccountRecord& record : accounts) {
    const AccountName name = account_name(record);
    if (name.id != selector && name.label != selector) continue;
    if (match) {
      return fail(
          fmt::format("more than one subscription matches `{}`; use its account ID", selector));
    }
    match = &record;
  }
  if (!match) return fail(fmt::format("no subscription matches `{}`; run `vl accounts`", selector));
  return match;
}

/// The record chosen in the removal menu; nothing when cancelled or nothing can be offered.
Result<const AccountRecord*> record_from_menu(Console& console,
                                              std::span<const AccountRecord> accounts) {
  std::vector<RemovalItem> items;
  for (const AccountRecord& record : accounts) {
    const AccountName name = account_name(record);
    if (name.id && name.label && name.provider) {
      items.push_back(
          {std::string(*name.id), std::string(*name.label), std::string(*name.provider)});
    }
  }
  if (items.empty()) return nullptr;
  auto chosen = removal_menu(console, items);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return nullptr;
  for (const AccountRecord& record : accounts) {
    if (account_name(record).id == (*chosen)->id) return &record;
  }
  return fail("selected subscription disappeared");
}

}  // namespace

Result<ExitStatus> run_remove(Context& ctx, Args args) {
  auto parsed = read_remove_args(args);
  if (!parsed) return fail(parsed.error());

  auto indicator = ProgressIndicator::start(ctx.console, "Loading subscriptions");
  auto session = open_signed_in_session(ctx);
  auto listing = session ? load_account_list(ctx, *session) : fail(session.error());
  indicator.stop();
  if (!listing) return fail(listing.error());
  const std::span<const AccountRecord> accounts = accounts_of(*listing);
  if (accounts.empty()) {
    ctx.console.out("No subscriptions to remove.\n");
    return 0;
  }

  const AccountRecord* record = nullptr;
  if (parsed->selector && is_valid_utf8(*parsed->selector)) {
    auto found = record_by_selector(accounts, *parsed->selector);
    if (!found) return fail(found.error());
    record = *found;
  } else {
    auto found = record_from_menu(ctx.console, accounts);
    if (!found) return fail(found.error());
    if (!*found) return 0;
    record = *found;
  }

  const AccountName chosen = account_name(*record);
  if (!chosen.id) return fail("subscription response is missing an ID");
  const std::string id(*chosen.id);
  const std::string name(chosen.label.value_or("this subscription"));

  if (!parsed->yes) {
    auto confirmed = confirm_removal(ctx.console, name);
    if (!confirmed) return fail(confirmed.error());
    if (!*confirmed) {
      ctx.console.out("Removal cancelled.\n");
      return 0;
    }
  }

  auto removing = ProgressIndicator::start_immediately(ctx.console, "Removing subscription");
  auto result = remove_subscription(ctx, *session, id);
  removing.stop();
  if (!result) return fail(result.error());

  if (result->legacyCleanupPending) {
    ctx.console.err(
        "warning: routing access was removed, but cleanup of a temporary rollback copy is "
        "pending\n");
  }
  if (!result->lastAccount) {
    ctx.console.out("Subscription removed.\n");
    return 0;
  }
  ctx.console.out("Subscription removed. Sign in again before adding another subscription.\n");
  return 0;
}

}  // namespace velmora
