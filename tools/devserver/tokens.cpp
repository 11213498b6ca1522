/*
 * Builds the random identifiers, JWT-shaped access tokens and UTC timestamps that `State` hands
 * out. An access token's signature is random bytes rather than computed from its content, so
 * `State` recognises a token by looking it up, not by verifying it.
 */
#include "devserver/tokens.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/base/random.hpp"
#include "platform/text/base64url.hpp"

namespace velmora::devserver {

std::string random_token(const std::string& prefix, std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = prefix;
  for (const char byte : random_bytes(bytes)) {
    // Plain `char` may be signed, and a byte such as 0xAF would then give a negative index; as
    // unsigned it yields "a" and "f".
    const auto value = static_cast<unsigned char>(byte);
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0xF]);
  }
  return out;
}

std::string make_access_token(const std::string& user_id, const std::string& selected_team,
                              std::chrono::system_clock::time_point expires) {
  // JWT counts `iat` and `exp` in whole seconds since 1970.
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  nlohmann::json payload = {{"sub", user_id},
                            {"iat", seconds(std::chrono::system_clock::now())},
                            {"exp", seconds(expires)},
                            {"jti", random_token("", 8)}};
  if (!selected_team.empty()) payload["selected_team_id"] = selected_team;
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  return base64url_encode(header) + "." + base64url_encode(payload.dump()) + "." +
         base64url_encode(random_bytes(32));
}

std::string iso8601_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // `floor` rounds to the earlier second, before 1970 too: 12:00:00.900 becomes 12:00:00.
  const auto second = floor<seconds>(when);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  // Splits the time since midnight: 3661 seconds become 01:01:01.
  const hh_mm_ss time{second - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace velmora::devserver
