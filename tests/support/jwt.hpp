#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/text/base64url.hpp"

namespace velmora::testing {

/// A JWT-shaped token (unsigned) whose payload is `claims`.
inline std::string make_jwt(const nlohmann::json& claims) {
  return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(claims.dump()) + ".sig";
}

}  // namespace velmora::testing
