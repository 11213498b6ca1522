#include "control_plane/service/organizations.hpp"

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

/// The refreshed record, a client and the public configuration: what both commands start from.
struct OrganizationSession {
  Config config;
  HttpClient client;
  PublicConfig public_config;
};

Result<OrganizationSession> open_session(Context& ctx) {
  auto config = load_and_refresh(ctx);
  if (!config) return fail(config.error());
  auto client = command_http_client(ctx);
  if (!client) return fail(client.error());
  auto public_config = load_public_config(*client, config->apiUrl, ctx.settings);
  if (!public_config) return fail(public_config.error());
  return OrganizationSession{std::move(*config), std::move(*client), std::move(*public_config)};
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

Result<std::vector<OrganizationEntry>> list_organizations(Context& ctx) {
  auto session = open_session(ctx);
  if (!session) return fail(session.error());
  auto organizations =
      fetch_organizations(session->client, ctx.settings, session->public_config, session->config);
  if (!organizations) return fail(organizations.error());
  std::vector<OrganizationEntry> entries;
  for (auto& organization : *organizations) {
    const bool current = organization.id == session->config.teamId;
    entries.push_back({std::move(organization), current});
  }
  return entries;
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

Result<Organization> switch_organization(Context& ctx, std::string_view query) {
  constexpr std::string_view kLabel = "switch velmora organization";
  const auto trimmed = trim_unicode_whitespace(query);
  if (trimmed.empty()) return fail("usage: vl org switch <organization-name-or-id>");
  auto session = open_session(ctx);
  if (!session) return fail(session.error());
  auto organizations =
      fetch_organizations(session->client, ctx.settings, session->public_config, session->config);
  if (!organizations) return fail(organizations.error());
  auto selected = select_organization(*organizations, trimmed);
  if (!selected) return fail(selected.error());

  const Config& base = session->config;
  if (selected->id == base.teamId) return Organization{base.teamId, base.teamName};
  Config config = base;
  config.teamId = selected->id;
  config.teamName = selected->name;
  auto saved = issue_route_session(ctx, session->client, session->public_config.velmora.session_url,
                                   base, std::move(config), kLabel,
                                   session->public_config.velmora.openai_base_url);
  if (!saved) return fail(saved.error());
  return Organization{saved->teamId, saved->teamName};
}

}  // namespace velmora
