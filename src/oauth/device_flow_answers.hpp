#pragma once

// The OpenCode console's device-flow answers, decoded.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

/// The OpenCode console's answer to a device-authorization request.
struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;  ///< seconds, as the server sent it
  std::uint64_t interval = 0;    ///< seconds, as the server sent it
};

/// The OpenCode console's tokens once the user approved the device.
struct DeviceToken {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;  ///< seconds, as the server sent it
};

/// Why `body[key]` is not a string, in the JSON reader's words; empty when it is (then in `out`).
std::string read_string_field(const nlohmann::json& body, const char* key, std::string& out);
/// Why `body[key]` is not an unsigned integer; empty when it is (then in `out`).
std::string read_unsigned_field(const nlohmann::json& body, const char* key, std::uint64_t& out);

/// Why `body` is not a `DeviceCode`; empty when it is (then in `code`).
std::string read_device_code(const nlohmann::json& body, DeviceCode& code);
/// Why `body` is not a `DeviceToken`; empty when it is (then in `token`).
std::string read_device_token(const nlohmann::json& body, DeviceToken& token);

/// How long a device code is polled for: its `expires_in` seconds, 0 counting as 1, and never
/// more than a day, so no server can keep the program polling for ever.
std::chrono::seconds device_code_lifetime(std::uint64_t expires_in);

/// The wait before each poll: `interval` seconds held between 1 (no tight loop) and 60.
std::chrono::seconds poll_interval(std::uint64_t interval);

/// The wait after a "slow_down" answer: 5 seconds longer than `interval`, at most 60.
std::chrono::seconds slowed_down(std::chrono::seconds interval);

}  // namespace velmora
