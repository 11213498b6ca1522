/*
 * Rebuilds the text word by word, putting a fixed mark in place of each word that starts with a
 * prefix from the settings.
 */
#include "platform/redaction.hpp"

#include "platform/text.hpp"

namespace velmora {

std::string redact_tokens(std::string_view text, const Settings& settings) {
  const std::string_view prefixes[] = {settings.route_token_prefix, settings.sibling_token_prefix,
                                       settings.api_key_prefix, settings.token_start};
  std::string out;
  for (std::string_view word : split_unicode_words(text)) {
    if (!out.empty()) out += ' ';
    bool secret = false;
    for (std::string_view prefix : prefixes) {
      // Every word starts with an empty prefix, so an unset one would redact the whole text.
      if (!prefix.empty() && word.starts_with(prefix)) secret = true;
    }
    if (secret) {
      out += "[redacted]";
    } else {
      out += word;
    }
  }
  return out;
}

}  // namespace velmora
