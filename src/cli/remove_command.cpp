#include <fmt/format.h>

#include "cli/handlers.hpp"
#include "config/config_store.hpp"
#include "control_plane/accounts.hpp"
#include "control_plane/route_session.hpp"
#include "platform/text/text.hpp"
#include "tui/menus.hpp"
#include "tui/progress_indicator.hpp"

namespace velmora {
namespace {

using nlohmann::json;

constexpr std::string_view kRemoveUsage = "usage: vl remove [account-id-or-label] [--yes]";

struct RemoveArgs {
  std::optional<std::string> selector;
  bool yes = false;
};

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

/// True when `record` has the member `key` as a string equal to `text`.
bool string_member_is(const json& record, const char* key, std::string_view text) {
  if (!record.is_object()) return false;
  const auto found = record.find(key);
  return found != record.end() && found->is_string() &&
         found->get_ref<const std::string&>() == text;
}

const std::string* string_member(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

/// The one record whose `id` or `label` is the selector.
Result<const json*> record_by_selector(const json& accounts, const std::string& selector) {
  const json* match = nullptr;
  for (const json& record : accounts) {
    if (!string_member_is(record, "id", selector) && !string_member_is(record, "label", selector)) {
      continue;
    }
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
Result<const json*> record_from_menu(Console& console, const json& accounts) {
  std::vector<RemovalItem> items;
  for (const json& record : accounts) {
    const auto* id = string_member(record, "id");
    const auto* label = string_member(record, "label");
    const auto* provider = string_member(record, "provider");
    if (id && label && provider) items.push_back({*id, *label, *provider});
  }
  if (items.empty()) return nullptr;
  auto chosen = removal_menu(console, items);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return nullptr;
  for (const json& record : accounts) {
    if (string_member_is(record, "id", (*chosen)->id)) return &record;
  }
  return fail("selected subscription disappeared");
}

/// Clears the route session after the last subscription went, keeping the sign-in.
Result<void> forget_route_session(Context& ctx) {
  auto saved = update_config(ctx.env, [](Config& config) {
    config.routeToken.clear();
    config.routeTokenExpiresAt.clear();
    config.openaiBaseUrl.clear();
  });
  if (!saved) return fail(saved.error());
  return {};
}

}  // namespace

Result<ExitStatus> run_remove(Context& ctx, Args args) {
  auto parsed = read_remove_args(args);
  if (!parsed) return fail(parsed.error());

  auto indicator = ProgressIndicator::start(ctx.console, "Loading subscriptions");
  auto listing = load_account_list(ctx);
  indicator.stop();
  if (!listing) return fail(listing.error());
  const auto* document = &listing->document;

  const auto accounts = document->is_object() ? document->find("accounts") : document->end();
  if (!document->is_object() || accounts == document->end() || !accounts->is_array() ||
      accounts->empty()) {
    ctx.console.out("No subscriptions to remove.\n");
    return 0;
  }

  const json* record = nullptr;
  if (parsed->selector && is_valid_utf8(*parsed->selector)) {
    auto found = record_by_selector(*accounts, *parsed->selector);
    if (!found) return fail(found.error());
    record = *found;
  } else {
    auto found = record_from_menu(ctx.console, *accounts);
    if (!found) return fail(found.error());
    if (!*found) return 0;
    record = *found;
  }

  const auto* id = string_member(*record, "id");
  if (!id) return fail("subscription response is missing an ID");
  const auto* label = string_member(*record, "label");
  const std::string name = label ? *label : "this subscription";

  if (!parsed->yes) {
    auto confirmed = confirm_removal(ctx.console, name);
    if (!confirmed) return fail(confirmed.error());
    if (!*confirmed) {
      ctx.console.out("Removal cancelled.\n");
      return 0;
    }
  }

  auto removing = ProgressIndicator::start_immediately(ctx.console, "Removing subscription");
  auto result = remove_subscription(ctx, *id);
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
  if (auto cleared = forget_route_session(ctx); !cleared) return fail(cleared.error());
  ctx.console.out("Subscription removed. Sign in again before adding another subscription.\n");
  return 0;
}

}  // namespace velmora
