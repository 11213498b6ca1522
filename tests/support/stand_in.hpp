#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "devserver/stand_in.hpp"

namespace velmora::testing {

using devserver::Answer;
using devserver::LoggedRequest;
using devserver::LoopbackStandIn;

/// The stand-in user's teams: the one its access tokens select, and the other.
inline constexpr const char* kResearchId = "team-7";
inline constexpr const char* kResearchName = "Research";
inline constexpr const char* kPlatformId = "team-9";
inline constexpr const char* kPlatformName = "Platform";

/// The tokens of a live provider session of the stand-in's user.
struct ProviderTokens {
  std::string refresh;
  std::string access;
};

/// Opens a provider session in the stand-in and gives its tokens.
ProviderTokens open_provider_session(LoopbackStandIn& service);

/// Answers every provider token refresh with the tokens of a new live session, which it
/// gives; without `rotate` the answers carry only the access token, as providers that keep
/// the refresh token do.
ProviderTokens answer_refreshes(LoopbackStandIn& service, bool rotate = true);

/// Answers the polls of browser sign-ins with `pending` in turn and then with success, handing
/// out a new live session whose tokens it gives.
ProviderTokens answer_sign_in_polls(LoopbackStandIn& service, std::vector<Answer> pending = {});

/// A record signed in to `service` as its sign-in leaves one: a live provider session, the
/// Research team and a live route token for it.
Config signed_in_config(LoopbackStandIn& service);

/// The team a route token was issued for, while it is live; "" otherwise.
std::string team_of_route_token(const LoopbackStandIn& service, const std::string& token);

}  // namespace velmora::testing
