#include "control_plane/service/organizations.hpp"

#include "config/config_store.hpp"
#include "control_plane/provider/credential_transaction.hpp"
#include "control_plane/provider/provider_session.hpp"
#include "control_plane/provider/provider_teams.hpp"
#include "control_plane/records/service_records.hpp"
#include "control_plane/requests/headers.hpp"
#include "control_plane/requests/request.hpp"
#include "control_plane/service/route_session.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

Result<std::vector<Organization>> provider_teams(const HttpClient& client, const Settings& settings,
                                                 const PublicConfig& public_config,
                                                 const Config& config) {
  auto envelope =
      fetch_teams(client, settings, provider_settings_of(public_config), config.stackAccessToken);
  if (!envelope) return fail(envelope.error());
  std::vector<Organization> organizations;
  for (auto& team : envelope->items) {
    organizations.push_back({std::move(team.id), std::move(team.display_name)});
  }
  return organizations;
}

}  // namespace

Result<std::vector<Organization>> fetch_organizations(const HttpClient& client,
                                                      const Settings& settings,
                                                      const PublicConfig& public_config,
                                                      const Config& config) {
  if (!public_config.velmora.organizations_url) {
    return provider_teams(client, settings, public_config, config);
  }
  constexpr std::string_view kLabel = "list velmora organizations";
  HttpRequest request;
  request.url = *public_config.velmora.organizations_url;
  request.headers = session_headers(config);
  auto envelope = request_result<AuthorizedTeamEnvelope>(client, request, kLabel, settings,
                                                         decode_authorized_team_envelope);
  if (!envelope) return fail(envelope.error());
  std::vector<Organization> organizations;
  for (auto& team : envelope->teams) {
    organizations.push_back({std::move(team.id), std::move(team.name)});
  }
  return organizations;
}

Result<std::vector<Organization>> read_organizations(Context& ctx, const ReadOnlySession& session) {
  if (!provider_access_usable(session.config, ctx.clock.wall_ms())) {
    return fail("the stored sign-in needs a refresh");
  }
  auto public_config = load_public_config(session.client, session.config.apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  return fetch_organizations(session.client, ctx.settings, *public_config, session.config);
}

Result<std::vector<OrganizationEntry>> list_organizations(Context& ctx, SignedInSession& session) {
  if (auto refreshed = refresh_session(ctx, session); !refreshed) return fail(refreshed.error());
  auto public_config = load_public_config(session.client, session.config.apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  auto organizations =
      fetch_organizations(session.client, ctx.settings, *public_config, session.config);
  if (!organizations) return fail(organizations.error());
  std::vector<OrganizationEntry> entries;
  for (auto& organization : *organizations) {
    const bool current = organization.id == session.config.teamId;
    entries.push_back({std::move(organization), current});
  }
  return entries;
}

Result<std::string> organization_query(std::string_view query) {
  const auto trimmed = trim_unicode_whitespace(query);
  if (trimmed.empty()) return fail("usage: vl org switch <organization-name-or-id>");
  return std::string(trimmed);
}

Result<Organization> current_organization(Context& ctx) {
  auto config = load_signed_in_config(ctx.env);
  if (!config) return fail(config.error());
  return Organization{config->teamId, config->teamName};
}

Result<Organization> select_organization(const std::vector<Organization>& organizations,
                                         std::string_view query) {
  for (const auto& organization : organizations) {
    if (organization.id == query) return organization;
  }
  const std::string lowered = ascii_lower(query);
  const Organization* found = nullptr;
  for (const auto& organization : organizations) {
    if (ascii_lower(organization.name) != lowered) continue;
    if (found != nullptr) {
      return fail("organization name `" + std::string(query) +
                  "` is ambiguous; use its ID from `vl org list`");
    }
    found = &organization;
  }
  if (found == nullptr) {
    return fail("organization `" + std::string(query) + "` was not found; run `vl org list`");
  }
  return *found;
}

Result<Organization> switch_organization(Context& ctx, SignedInSession& session,
                                         std::string_view query) {
  constexpr std::string_view kLabel = "switch velmora organization";
  auto trimmed = organization_query(query);
  if (!trimmed) return fail(trimmed.error());
  // One transaction from the refresh to the new route session: each of the two answers is saved
  // before the next request, and the team changes only with the route session issued for it.
  auto transaction = begin_with_refreshed_provider(ctx, session.client);
  if (!transaction) return fail(transaction.error());
  session.config = transaction->record();
  auto public_config = load_public_config(session.client, session.config.apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  auto organizations =
      fetch_organizations(session.client, ctx.settings, *public_config, session.config);
  if (!organizations) return fail(organizations.error());
  auto selected = select_organization(*organizations, *trimmed);
  if (!selected) return fail(selected.error());
  if (selected->id == session.config.teamId) {
    return Organization{session.config.teamId, session.config.teamName};
  }
  auto issued = issue_route_session(
      *transaction, session.client, public_config->velmora.session_url,
      [&](Config& config) {
        config.teamId = selected->id;
        config.teamName = selected->name;
      },
      kLabel, public_config->velmora.openai_base_url);
  if (!issued) return fail(issued.error());
  session.config = transaction->record();
  return Organization{session.config.teamId, session.config.teamName};
}

}  // namespace velmora
