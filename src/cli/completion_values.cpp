#include "cli/completion_values.hpp"

#include <algorithm>
#include <chrono>

#include "config/config_store.hpp"
#include "context/command_http.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/requests/public_config.hpp"
#include "control_plane/requests/request.hpp"
#include "control_plane/service/accounts.hpp"
#include "control_plane/service/route_session.hpp"
#include "platform/text/printable_text.hpp"
#include "platform/text/text.hpp"
#include "status/account_list.hpp"

namespace velmora {
namespace {

using nlohmann::json;

/// What a completion waits for one request. A request sent again after a transport failure
/// waits as long once more, so a silent server costs about two seconds.
constexpr std::chrono::milliseconds kRequestTimeout{1'000};
/// What a completion waits for another command's refresh to finish.
constexpr std::chrono::milliseconds kLockWait{1'000};

/// A value the shells can offer as it is: one line of text that shows as itself.
bool offerable(std::string_view value) { return !value.empty() && is_printable_text(value); }

void add_once(std::vector<std::string>& values, const std::string& value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

std::vector<std::string> account_labels(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return {};
  auto client = command_http_client(ctx, kRequestTimeout);
  if (!client) return {};
  auto response = list_accounts(*client, *config);
  if (!response) return {};
  if (response->status == 401) {
    // An expired route token is renewed as any command renews it, with the usual time-outs: the
    // refresh and the new route session replace credentials, which an answer cut off would lose.
    auto usual = command_http_client(ctx);
    if (!usual) return {};
    auto renewed = renew_route_session(ctx, *usual);
    if (!renewed) return {};
    response = list_accounts(*client, *renewed);
    if (!response) return {};
  }
  auto document = read_json_value(*response, "list velmora accounts", ctx.settings);
  if (!document) return {};
  return removal_labels(accounts_of(*document));
}

std::vector<std::string> organization_names(Context& ctx) {
  // The refresh runs with the usual time-out: cut short, its answer would be lost with the
  // rotated token in it. Only the waiting for the lock before it is short.
  auto config = load_and_refresh(ctx, kLockWait);
  if (!config) return {};
  auto client = command_http_client(ctx, kRequestTimeout);
  if (!client) return {};
  auto public_config = load_public_config(*client, config->apiUrl, ctx.settings);
  if (!public_config) return {};
  auto organizations = fetch_organizations(*client, ctx.settings, *public_config, *config);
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
