#include "platform/text/redaction.hpp"

#include <span>

#include "platform/text/text.hpp"

namespace velmora {
namespace {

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

}  // namespace

std::string redact_tokens(std::string_view text, const TokenPrefixes& tokens) {
  const std::string_view prefixes[] = {tokens.route_token, tokens.sibling_token, tokens.api_key,
                                       tokens.token_start};
  std::string out;
  for (std::string_view word : split_unicode_words(text)) {
    if (!out.empty()) out += ' ';
    append_redacted_word(out, word, prefixes);
  }
  return out;
}

}  // namespace velmora
