#pragma once

// The organizations (teams) of the signed-in user, as the service lists them.

#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "context/context.hpp"
#include "control_plane/provider/signed_in_session.hpp"
#include "control_plane/requests/public_config.hpp"
#include "control_plane/service/read_only_session.hpp"
#include "platform/base/command_error.hpp"
#include "platform/net/http/http_client.hpp"

namespace velmora {

/// An organization (a team, to the provider): its identifier and name.
struct Organization {
  std::string id;
  std::string name;
};

/// An organization of the list, and whether it is the one this machine uses.
struct OrganizationEntry {
  Organization organization;
  bool current = false;
};

/// The user's organizations in the server's order: from `organizationsUrl` with the session
/// headers, or the provider's teams when the service names no such URL.
Result<std::vector<Organization>> fetch_organizations(const HttpClient& client,
                                                      const Settings& settings,
                                                      const PublicConfig& public_config,
                                                      const Config& config);

/// The organizations as `fetch_organizations` lists them, read with the stored provider access
/// token while it is usable (`provider_access_usable` at the clock's time); an expired one fails
/// before anything is sent, since only a refresh would mend it.
Result<std::vector<Organization>> read_organizations(Context& ctx, const ReadOnlySession& session);

/// Refreshes the provider session of `session` (and saves) and lists the organizations, marking
/// the current one.
Result<std::vector<OrganizationEntry>> list_organizations(Context& ctx, SignedInSession& session);

/// The organization the stored record names; no network. Fails with
/// "not signed in; run `vl login`" when the machine is not signed in.
Result<Organization> current_organization(Context& ctx);

/// The query of a switch with white space trimmed from both ends; an empty one fails with
/// "usage: vl org switch <organization-name-or-id>".
Result<std::string> organization_query(std::string_view query);

/// Refreshes the provider session of `session` (and saves), selects an organization by
/// identifier, else by name (ASCII letters in any case), asks for a route session for it and
/// saves it, all in one credential transaction. Nothing more is requested when it is already the
/// current one.
Result<Organization> switch_organization(Context& ctx, SignedInSession& session,
                                         std::string_view query);

/// The organization `query` names: the first with that exact identifier, else the only one with
/// that name compared without regard to ASCII case; otherwise the not-found or ambiguity error.
Result<Organization> select_organization(const std::vector<Organization>& organizations,
                                         std::string_view query);

}  // namespace velmora
