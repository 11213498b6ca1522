#include "cli/completion_values.hpp"

#include <algorithm>
#include <chrono>

#include "control_plane/service/accounts.hpp"
#include "control_plane/service/organizations.hpp"
#include "control_plane/service/read_only_session.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"
#include "status/account_list.hpp"

namespace velmora {
namespace {

/// What a completion waits for one request. A request is sent at most twice and the longest
/// completion makes two, so a server that never answers costs about two seconds.
constexpr std::chrono::milliseconds kRequestTimeout{450};

/// A value the shells can offer as it is: one line of text that shows as itself.
bool offerable(std::string_view value) { return !value.empty() && is_printable_text(value); }

void add_once(std::vector<std::string>& values, const std::string& value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

/// The stored sign-in as it is: a completion never refreshes or renews a credential, so it
/// never waits for a lock, holds a signal or rewrites the record.
std::optional<ReadOnlySession> read_only_session(Context& ctx) {
  auto session = open_read_only_session(ctx, {kRequestTimeout});
  if (!session) return std::nullopt;
  return std::move(*session);
}

std::vector<std::string> account_labels(Context& ctx) {
  auto session = read_only_session(ctx);
  if (!session) return {};
  auto document = read_account_list(*session, ctx.settings);
  if (!document) return {};
  return removal_labels(accounts_of(*document));
}

std::vector<std::string> organization_names(Context& ctx) {
  auto session = read_only_session(ctx);
  if (!session) return {};
  auto organizations = read_organizations(ctx, *session);
  if (!organizations) return {};
  return switch_names(*organizations);
}

}  // namespace

std::vector<std::string> removal_labels(std::span<const AccountRecord> accounts) {
  std::vector<std::string> labels;
  for (const AccountRecord& record : accounts) {
    const auto label = account_name(record).label;
    if (!label || !offerable(*label) || label->starts_with("-")) continue;
    const auto matches =
        std::count_if(accounts.begin(), accounts.end(), [&](const AccountRecord& other) {
          const AccountName name = account_name(other);
          return name.id == label || name.label == label;
        });
    if (matches == 1) add_once(labels, std::string(*label));
  }
  return labels;
}

std::vector<std::string> switch_names(const std::vector<Organization>& organizations) {
  std::vector<std::string> names;
  for (const Organization& organization : organizations) {
    if (!offerable(organization.name)) continue;
    const std::string_view query = trim_unicode_whitespace(organization.name);
    if (query.empty()) continue;
    auto selected = select_organization(organizations, query);
    if (selected && selected->id == organization.id) add_once(names, organization.name);
  }
  return names;
}

std::optional<ExitStatus> answer_completion_request(Context& ctx) {
  const auto asked = ctx.env.get(kCompleteVariable);
  if (!asked || asked->empty()) return std::nullopt;
  std::vector<std::string> values;
  if (*asked == "remove") values = account_labels(ctx);
  if (*asked == "org-switch") values = organization_names(ctx);
  for (const std::string& value : values) ctx.console.out(value + "\n");
  return 0;
}

}  // namespace velmora
