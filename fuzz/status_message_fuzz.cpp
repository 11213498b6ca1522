// Status messages and token redaction on any error body: one line, and no token left where
// the redaction rule says one starts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context/settings.hpp"
#include "control_plane/requests/status_message.hpp"
#include "platform/text/json.hpp"
#include "platform/text/redaction.hpp"
#include "platform/text/text.hpp"

namespace {

bool continues_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// Aborts when `text` still holds a token prefix at the start of a word or behind a character
/// that is neither a letter nor a digit.
void expect_no_token(std::string_view text, const velmora::Settings& settings) {
  for (const std::string& prefix :
       {settings.token_prefixes.route_token, settings.token_prefixes.sibling_token,
        settings.token_prefixes.api_key, settings.token_prefixes.token_start}) {
    for (std::size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 1)) {
      if (at == 0 || !continues_word(text[at - 1])) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const velmora::Settings settings = velmora::default_settings();
  if (size < 2) return 0;
  const int status = 100 + (data[0] << 8 | data[1]) % 500;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string redacted = velmora::redact_tokens(text, settings.token_prefixes);
  if (velmora::is_valid_utf8(text)) expect_no_token(redacted, settings);
  if (velmora::redact_tokens(redacted, settings.token_prefixes) != redacted) std::abort();

  auto body = velmora::parse_json(text);
  const std::string message =
      velmora::status_message(status, body ? &*body : nullptr, "list velmora accounts", settings);
  if (message.find('\n') != std::string::npos || message.find('\r') != std::string::npos) {
    std::abort();
  }
  if (body && body->is_object() && body->contains("message")) {
    if (velmora::is_valid_utf8(message)) expect_no_token(message, settings);
  }
  return 0;
}
