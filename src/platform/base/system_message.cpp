#include "platform/base/system_message.hpp"

namespace velmora {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The length of the insert sequence at the start of `text` ("%1", "%12", "%3!d!"), or 0.
std::size_t insert_length(std::string_view text) {
  if (text.size() < 2 || text[0] != '%' || !is_digit(text[1]) || text[1] == '0') return 0;
  std::size_t end = 2;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end < text.size() && text[end] == '!') {
    const auto close = text.find('!', end + 1);
    if (close != std::string_view::npos) end = close + 1;
  }
  return end;
}

}  // namespace

std::string without_message_inserts(std::string_view message) {
  std::string out;
  bool after_insert = false;
  while (!message.empty()) {
    if (const std::size_t length = insert_length(message); length > 0) {
      message.remove_prefix(length);
      after_insert = true;
      continue;
    }
    const char c = message.front();
    message.remove_prefix(1);
    if (after_insert) {
      // The insert's own spaces go: one space stays between words, none before punctuation
      // or at the start.
      if (c == ' ') continue;
      const bool punctuation = c == '.' || c == ',' || c == ':' || c == ';';
      if (punctuation && !out.empty() && out.back() == ' ') out.pop_back();
      if (out.empty() && c >= 'a' && c <= 'z') {
        out.push_back(static_cast<char>(c - 'a' + 'A'));
        after_insert = false;
        continue;
      }
      after_insert = false;
    }
    out.push_back(c);
  }
  while (after_insert && !out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace velmora
