#pragma once

// Text made safe to print on a terminal.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora {

/// `text` made safe to print on a terminal: ill-formed UTF-8 becomes U+FFFD, the spacing
/// controls (tab, line feed, vertical tab, form feed, carriage return, U+0085) become a space,
/// and every other C0 or C1 control character and DEL becomes U+FFFD. So does every
/// default-ignorable character (bidi embeddings, overrides, isolates and marks, zero-width
/// space, word joiner, byte-order mark, soft hyphen, tags...) except those a name needs: a
/// variation selector right after a visible character, a zero-width joiner or non-joiner after
/// a virama or between letters of a joining script, a zero-width joiner inside an emoji
/// sequence and the tags of a flag. Text that comes from a server passes through this before
/// it is shown, so it can never move the cursor, retitle or clear the terminal, nor read
/// otherwise than it is, and widths measured on the result are what the terminal shows.
std::string printable_text(std::string_view text);

/// True when `printable_text` leaves `text` as it is.
bool is_printable_text(std::string_view text);

/// Every string value in `document`, at any depth, replaced by its printable form. Object keys
/// are left as they are (they are never shown).
void make_strings_printable(nlohmann::json& document);

}  // namespace velmora
