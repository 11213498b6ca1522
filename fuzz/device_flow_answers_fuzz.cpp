// The device flow's answers from any bytes: a device code or a token decodes or is refused with
// a reason, and whatever numbers it carries, the waits and the expiry derived from them stay in
// their ranges (UndefinedBehaviorSanitizer reports any arithmetic that overflows on the way).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "oauth/device_flow_answers.hpp"
#include "oauth/subscription_credential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using std::chrono::seconds;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto body = nlohmann::json::parse(text, nullptr, false);
  if (body.is_discarded()) return 0;

  velmora::DeviceCode code;
  if (velmora::read_device_code(body, code).empty()) {
    const seconds lifetime = velmora::device_code_lifetime(code.expires_in);
    seconds interval = velmora::poll_interval(code.interval);
    if (lifetime < seconds(1) || lifetime > seconds(86'400)) std::abort();
    for (int slow_downs = 0; slow_downs < 20; ++slow_downs) {
      if (interval < seconds(1) || interval > seconds(60)) std::abort();
      interval = velmora::slowed_down(interval);
    }
  }
  velmora::DeviceToken token;
  if (velmora::read_device_token(body, token).empty()) {
    const std::int64_t now = size == 0 ? 0 : static_cast<std::int64_t>(data[0]) << 40;
    const std::uint64_t expires_at = velmora::expiry_after(now, token.expires_in);
    if (expires_at > velmora::kLatestExpiry || expires_at < static_cast<std::uint64_t>(now)) {
      std::abort();
    }
  }
  return 0;
}
