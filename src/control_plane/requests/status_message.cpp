#include "control_plane/requests/status_message.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/net/http/status_phrase.hpp"
#include "platform/text/json.hpp"
#include "platform/text/redaction.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxServerDetailBytes = 500;

/// The server's own explanation from an error body, redacted, when it is usable.
std::optional<std::string> server_detail(const json* body, const Settings& settings) {
  if (body == nullptr) return std::nullopt;
  const auto text = json_read::string_member(*body, "message");
  if (!text) return std::nullopt;
  if (text->size() > kMaxServerDetailBytes) return std::nullopt;
  if (trim_unicode_whitespace(*text).empty()) return std::nullopt;
  return redact_tokens(*text, settings.token_prefixes);
}

bool is_pro_required(int status, const json* body) {
  return status == 402 && body != nullptr &&
         json_read::string_member(*body, "error") == "pro_required";
}

std::string status_detail(int status, const json* body, std::string_view label,
                          const Settings& settings) {
  switch (status) {
    case 400:
      if (auto detail = server_detail(body, settings)) return *detail;
      return fmt::format("{} rejected the request; verify the supplied code or input", label);
    case 401:
      return fmt::format("{}: your authorization expired or was revoked; run `vl login` and retry",
                         label);
    case 403:
      return fmt::format("{}: your account does not have permission for this team", label);
    case 404:
      return fmt::format(
          "{}: velmora endpoint not found; verify `vl login --server <URL>` and update `vl`",
          label);
    case 409:
      return fmt::format("{}: another update won the race; refresh with `vl` and retry", label);
    case 429:
      return fmt::format("{}: temporarily rate limited; retry shortly", label);
    default:
      break;
  }
  if (auto detail = server_detail(body, settings)) return *detail;
  if (status >= 500 && status <= 599) {
    return fmt::format("{}: velmora is temporarily unavailable; retry shortly", label);
  }
  return fmt::format("{}: request failed ({})", label, status_with_reason(status));
}

}  // namespace

std::string status_message(int status, const nlohmann::json* body, std::string_view label,
                           const Settings& settings) {
  if (is_pro_required(status, body)) {
    return "hosted velmora requires orvane Pro or Team; upgrade at " + settings.pricing_url +
           " or connect a self-hosted server with `vl login --server <URL>`";
  }
  return fmt::format("{} [HTTP {}]", status_detail(status, body, label, settings), status);
}

}  // namespace velmora
