/*
 * Checks the JSON answers of a device-code sign-in and puts bounds on the times they carry. The
 * field readers return an empty text for success and a problem text otherwise, and the two struct
 * readers chain them so that the first problem ends the reading. The duration helpers turn the
 * server's raw seconds into waits within fixed limits.
 */
#include "oauth/device_flow_answers.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmora {
namespace {

constexpr std::uint64_t kLongestLifetimeSeconds = 24 * 60 * 60;
constexpr std::uint64_t kShortestIntervalSeconds = 1;
constexpr std::uint64_t kLongestIntervalSeconds = 60;
constexpr std::chrono::seconds kSlowDownStep{5};

// Clamps before the cast to a signed type, so an enormous value becomes `high` and not a negative
// duration.
std::chrono::seconds seconds_between(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return std::chrono::seconds(static_cast<std::int64_t>(std::clamp(value, low, high)));
}

}  // namespace

std::string read_string_field(const nlohmann::json& body, const char* key, std::string& out) {
  const auto found = body.find(key);
  if (found == body.end()) return fmt::format("missing field `{}`", key);
  if (!found->is_string())
    return fmt::format("invalid type for field `{}`: expected a string", key);
  out = found->get<std::string>();
  return {};
}

std::string read_unsigned_field(const nlohmann::json& body, const char* key, std::uint64_t& out) {
  const auto found = body.find(key);
  if (found == body.end()) return fmt::format("missing field `{}`", key);
  // The JSON parser gives non-negative integers the unsigned type, so 900 passes while -5, 9.5 and
  // "900" are refused, leaving `out` untouched.
  if (!found->is_number_unsigned()) {
    return fmt::format("invalid type for field `{}`: expected an unsigned integer", key);
  }
  out = found->get<std::uint64_t>();
  return {};
}

std::string read_device_code(const nlohmann::json& body, DeviceCode& code) {
  if (!body.is_object()) return "expected an object";
  std::string problem = read_string_field(body, "device_code", code.device_code);
  // Once a field fails, the later ones are skipped and `code` stays partly filled, so callers must
  // check the returned text before using it.
  if (problem.empty()) problem = read_string_field(body, "user_code", code.user_code);
  if (problem.empty()) {
    problem = read_string_field(body, "verification_uri_complete", code.verification_uri_complete);
  }
  if (problem.empty()) problem = read_unsigned_field(body, "expires_in", code.expires_in);
  if (problem.empty()) problem = read_unsigned_field(body, "interval", code.interval);
  return problem;
}

std::string read_device_token(const nlohmann::json& body, DeviceToken& token) {
  if (!body.is_object()) return "expected an object";
  std::string problem = read_string_field(body, "access_token", token.access_token);
  if (problem.empty()) problem = read_string_field(body, "refresh_token", token.refresh_token);
  if (problem.empty()) problem = read_unsigned_field(body, "expires_in", token.expires_in);
  return problem;
}

std::chrono::seconds device_code_lifetime(std::uint64_t expires_in) {
  // 0 becomes 1, 900 stays 900 and 100000 becomes 86400.
  return seconds_between(expires_in, 1, kLongestLifetimeSeconds);
}

std::chrono::seconds poll_interval(std::uint64_t interval) {
  return seconds_between(interval, kShortestIntervalSeconds, kLongestIntervalSeconds);
}

std::chrono::seconds slowed_down(std::chrono::seconds interval) {
  // 5 becomes 10 and 58 becomes 60, where repeated slow-downs then stay.
  return std::min(interval + kSlowDownStep, std::chrono::seconds(kLongestIntervalSeconds));
}

}  // namespace velmora
