#include "control_plane/request.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <span>
#include <vector>

#include "control_plane/status_phrase.hpp"
#include "platform/text.hpp"

namespace velmora {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxServerDetailBytes = 500;

bool is_success(int status) { return status >= 200 && status <= 299; }

// A status not listed, such as 429 or 501, is handed to the caller after a single attempt.
bool is_retried_status(int status) {
  switch (status) {
    case 408:
    case 425:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

/// The server's own explanation from an error body, redacted, when it is usable.
std::optional<std::string> server_detail(const json* body, const Settings& settings) {
  if (body == nullptr || !body->is_object()) return std::nullopt;
  auto found = body->find("message");
  if (found == body->end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.size() > kMaxServerDetailBytes) return std::nullopt;
  if (trim_unicode_whitespace(text).empty()) return std::nullopt;
  return redact_tokens(text, settings);
}

bool is_pro_required(int status, const json* body) {
  if (status != 402 || body == nullptr || !body->is_object()) return false;
  auto found = body->find("error");
  return found != body->end() && found->is_string() &&
         found->get_ref<const std::string&>() == "pro_required";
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

/// ASCII letters and digits. Anything else before a prefix (punctuation, a typographic quote)
/// leaves it at the start of a token; the prefixes are ASCII, so none starts inside a
/// character.
bool continues_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// The characters tokens are written with: base64url, the dot of a web token, and the
/// characters of standard base64.
bool is_token_character(char c) {
  return continues_word(c) || c == '-' || c == '_' || c == '.' || c == '+' || c == '/' ||
         c == '=' || c == '~';
}

std::size_t token_prefix_at(std::string_view word, std::size_t at,
                            std::span<const std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (!prefix.empty() && word.substr(at).starts_with(prefix)) return prefix.size();
  }
  return 0;
}

/// Appends `word` with its tokens replaced by "[redacted]": a word that begins with a token
/// prefix goes whole; a prefix glued behind punctuation (`token=vlr_…`, `(sk-…)`, `'eyJ…'`)
/// takes the run of token characters that follows it. A prefix behind a letter or digit is
/// part of an ordinary word (`task-123`).
void append_redacted_word(std::string& out, std::string_view word,
                          std::span<const std::string_view> prefixes) {
  if (token_prefix_at(word, 0, prefixes) != 0) {
    out += "[redacted]";
    return;
  }
  std::size_t i = 0;
  while (i < word.size()) {
    const std::size_t prefix =
        i > 0 && !continues_word(word[i - 1]) ? token_prefix_at(word, i, prefixes) : 0;
    if (prefix == 0) {
      out += word[i++];
      continue;
    }
    out += "[redacted]";
    i += prefix;
    while (i < word.size() && is_token_character(word[i])) ++i;
  }
}

/// The status message of an unsuccessful answer, from its raw body.
CommandError failure_of(const HttpResponse& response, std::string_view label,
                        const Settings& settings) {
  auto body = parse_json(response.body, false);
  return CommandError::message(
      status_message(response.status, body ? &*body : nullptr, label, settings));
}

}  // namespace

std::string network_failure_message(std::string_view label, TransportError error) {
  std::string_view sentence;
  switch (error) {
    case TransportError::Timeout:
      sentence = "timed out; check your connection and retry";
      break;
    case TransportError::Connect:
      sentence = "could not connect; check DNS, your network, and the configured server";
      break;
    case TransportError::Send:
      sentence = "could not send the request; check your network and retry";
      break;
    case TransportError::Other:
      sentence = "network request failed; retry shortly";
      break;
  }
  // The switch has no default, so an enumerator added without its own case would leave the
  // sentence empty and the message would end after the colon.
  return fmt::format("{}: {}", label, sentence);
}

Result<HttpResponse> send_request(const HttpClient& client, const HttpRequest& request,
                                  std::string_view label) {
  auto response = client.send(request);
  if (!response) return fail(network_failure_message(label, response.error()));
  return std::move(*response);
}

Result<HttpResponse> send_with_retry(const HttpClient& client, const HttpRequest& request,
                                     std::string_view label) {
  const HttpRequest duplicate = request;
  auto first = client.send(request);
  // Any other status, a 404 for instance, counts as an outcome here and is returned. After 503 and
  // then 503 the caller receives the second response as a success of this function, so it must
  // still check the status. A timeout or a 500 can follow work the service has already done, so
  // use this only for requests that may be repeated.
  if (first && !is_retried_status(first->status)) return std::move(*first);
  return send_request(client, duplicate, label);
}

std::string status_message(int status, const nlohmann::json* body, std::string_view label,
                           const Settings& settings) {
  if (is_pro_required(status, body)) {
    return "hosted velmora requires orvane Pro or Team; upgrade at " + settings.pricing_url +
           " or connect a self-hosted server with `vl login --server <URL>`";
  }
  return fmt::format("{} [HTTP {}]", status_detail(status, body, label, settings), status);
}

std::string redact_tokens(std::string_view text, const Settings& settings) {
  const std::string_view prefixes[] = {settings.route_token_prefix, settings.sibling_token_prefix,
                                       settings.api_key_prefix, settings.token_start};
  std::string out;
  for (std::string_view word : split_unicode_words(text)) {
    if (!out.empty()) out += ' ';
    append_redacted_word(out, word, prefixes);
  }
  return out;
}

std::optional<nlohmann::json> parse_json(std::string_view text, bool reject_duplicates) {
  if (!reject_duplicates) {
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  }
  // The keys seen so far in each object that is still open, innermost last.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  auto value = json::parse(text, watch, false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

std::string invalid_response_message(std::string_view label) {
  return fmt::format("{}: invalid response: error decoding response body", label);
}

Result<nlohmann::json> read_json_value(const HttpResponse& response, std::string_view label,
                                       const Settings& settings) {
  if (!is_success(response.status)) return fail(failure_of(response, label, settings));
  auto value = parse_json(response.body, false);
  if (!value) return fail(invalid_response_message(label));
  return std::move(*value);
}

Result<nlohmann::json> read_strict_body(const HttpResponse& response, std::string_view label,
                                        const Settings& settings) {
  if (!is_success(response.status)) return fail(failure_of(response, label, settings));
  auto value = parse_json(response.body, true);
  if (!value) return fail(invalid_response_message(label));
  return std::move(*value);
}

namespace json_fields {

std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::optional<std::string>> optional_string_at(const nlohmann::json& object,
                                                             std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::nullopt;
  return std::optional<std::string>(found->get<std::string>());
}

std::optional<std::uint32_t> u32_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<bool> bool_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace json_fields

}  // namespace velmora
