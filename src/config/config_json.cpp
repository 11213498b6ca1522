// The reader of config.json is the one JSON reader of the program besides `parse_json`: its
// messages ("EOF while parsing a value at line 1 column 0", "missing field `teamId`", "invalid
// type: integer `5`, expected a string at line 3 column 14", ...) name positions and fields in a
// form the shared reader's descriptions do not have. It keeps the shared nesting limit.
#include "config/config_json.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/text/json.hpp"
#include "platform/text/quoted_string.hpp"
#include "platform/text/text.hpp"

namespace velmora {

// Writes every field, empty ones included, because the reader below rejects a missing key. Walking
// kConfigFields gives the file order, and keys and values are both escaped by quote_string.
std::string render_config(const Config& config) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < kConfigFields.size(); ++i) {
    out += "  ";
    out += quote_string(kConfigFields[i].key, ControlEscape::Json);
    out += ": ";
    out += quote_string(config.*kConfigFields[i].member, ControlEscape::Json);
    // The last field gets no comma, since parse_fields rejects a trailing one: with eleven fields,
    // i = 9 still adds a comma and i = 10 does not.
    out += i + 1 < kConfigFields.size() ? ",\n" : "\n";
  }
  out += "}\n";
  return out;
}

namespace {

/// A strict reader of the configuration text. Descriptions and positions follow the usual
/// wording of JSON readers: the line is 1-based, the column counts the bytes of the line up to
/// the point of the error.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : text_(text) {}

  // Meant for one call per reader, as index_ and error_ are not reset. On failure the partly
  // filled Config is dropped and only the message is returned.
  Result<Config> read() {
    Config config;
    if (!parse_document(config)) return fail("invalid velmora config: " + error_);
    return config;
  }

 private:
  struct Position {
    std::size_t line, column;
  };

  Position position_of(std::size_t index) const {
    Position p{1, 0};
    for (std::size_t i = 0; i < index; ++i) {
      if (text_[i] == '\n') {
        ++p.line;
        p.column = 0;
      } else {
        ++p.column;
      }
    }
    return p;
  }

  /// Records an error at the current position (after what was consumed).
  bool error_here(std::string_view description) { return error_at(description, index_); }
  /// Records an error at the next, not yet consumed byte.
  bool error_peek(std::string_view description) {
    return error_at(description, std::min(text_.size(), index_ + 1));
  }
  // Returns false every time, so a parsing method can record its error and stop in one return
  // statement. Callers pass that false upward without recording another error.
  bool error_at(std::string_view description, std::size_t index) {
    const Position p = position_of(index);
    error_ = std::string(description) + " at line " + std::to_string(p.line) + " column " +
             std::to_string(p.column);
    return false;
  }

  // Consumes the white space but not the byte it returns, so the caller must advance index_
  // itself. The result is empty at the end of the text.
  std::optional<char> peek_after_whitespace() {
    while (index_ < text_.size()) {
      const char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++index_;
    }
    return std::nullopt;
  }

  bool parse_document(Config& config) {
    const auto first = peek_after_whitespace();
    if (!first) return error_peek("EOF while parsing a value");
    if (*first != '{') return invalid_top_level(*first);
    ++index_;
    if (!parse_fields(config)) return false;
    // Missing keys were already checked by parse_fields, so `{} x` reports the missing field and
    // not the trailing text.
    if (peek_after_whitespace()) return error_peek("trailing characters");
    return true;
  }

  // An array is rejected at its bracket without being read, while a scalar is consumed first so
  // that the message can quote it: the text `5` is named as integer `5` at column 1. A malformed
  // scalar such as `trux` reports its own syntax error instead.
  bool invalid_top_level(char first) {
    std::string unexpected;
    if (first == '[') {
      unexpected = "sequence";
    } else {
      const std::size_t start = index_;
      if (!skip_value()) return false;
      unexpected = describe_scalar(text_.substr(start, index_ - start));
      if (unexpected.empty()) return error_peek("expected value");
      return error_here("invalid type: " + unexpected + ", expected struct Config");
    }
    return error_here("invalid type: " + unexpected + ", expected struct Config");
  }

  /// The fields of the object whose "{" was just consumed, up to and including its "}".
  bool parse_fields(Config& config) {
    std::array<bool, kConfigFields.size()> seen{};
    bool first = true;
    for (;;) {
      auto next = peek_after_whitespace();
      if (!next) return error_peek("EOF while parsing an object");
      if (*next == '}') break;
      if (!first) {
        if (*next != ',') return error_peek("expected `,` or `}`");
        ++index_;
        next = peek_after_whitespace();
        if (!next) return error_peek("EOF while parsing a value");
        // Tested here so that the message names the trailing comma; the check below would call it
        // a key that is not a string.
        if (*next == '}') return error_peek("trailing comma");
      }
      first = false;
      if (*next != '"') return error_peek("key must be a string");
      ++index_;
      std::string key;
      if (!parse_string_body(key)) return false;
      const std::size_t field = field_index(key);
      if (field < kConfigFields.size() && seen[field]) {
        // Skips to the next visible byte, so the reported column includes white space between the
        // key and its colon.
        peek_after_whitespace();
        return error_here("duplicate field `" + key + "`");
      }
      const auto colon = peek_after_whitespace();
      if (!colon) return error_peek("EOF while parsing an object");
      if (*colon != ':') return error_peek("expected `:`");
      ++index_;
      if (field < kConfigFields.size()) {
        seen[field] = true;
        if (!parse_string_value(config.*kConfigFields[field].member)) return false;
      } else if (!skip_value()) {
        return false;
      }
    }
    ++index_;  // the closing brace
    // The first absent field in file order is the one named: `{}` reports apiUrl at column 2, just
    // after the closing brace.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) return error_here("missing field `" + std::string(kConfigFields[i].key) + "`");
    }
    return true;
  }

  static std::size_t field_index(std::string_view key) {
    for (std::size_t i = 0; i < kConfigFields.size(); ++i) {
      if (kConfigFields[i].key == key) return i;
    }
    return kConfigFields.size();
  }

  bool parse_string_value(std::string& out) {
    const auto next = peek_after_whitespace();
    if (!next) return error_peek("EOF while parsing a value");
    if (*next == '"') {
      ++index_;
      return parse_string_body(out);
    }
    // Objects and arrays are rejected before their bracket is consumed, so the column counts the
    // bytes ahead of it: 11 for `{"teamId": {`.
    if (*next == '{' || *next == '[') {
      return error_here(std::string("invalid type: ") + (*next == '{' ? "map" : "sequence") +
                        ", expected a string");
    }
    // skip_value checks the syntax and finds where the token ends. A malformed token thus fails as
    // a syntax error, and a well-formed one is quoted as the wrong type.
    const std::size_t start = index_;
    if (!skip_value()) return false;
    const std::string unexpected = describe_scalar(text_.substr(start, index_ - start));
    if (unexpected.empty()) return error_peek("expected value");
    return error_here("invalid type: " + unexpected + ", expected a string");
  }

  /// How a scalar that is not the expected type is named in messages.
  static std::string describe_scalar(std::string_view token) {
    if (token == "null") return "null";
    if (token == "true" || token == "false") return "boolean `" + std::string(token) + "`";
    if (token.empty()) return {};
    if (token.front() == '"') return "string " + std::string(token);
    // A point or an exponent makes the number floating point in the message: `1e3` is one, `-12`
    // is an integer.
    const bool fraction = token.find_first_of(".eE") != std::string_view::npos;
    return std::string(fraction ? "floating point `" : "integer `") + std::string(token) + "`";
  }

  /// Skips one JSON value of any type, checking its syntax. `open` counts the arrays and objects
  /// around it, the configuration object included.
  bool skip_value(std::size_t open = 1) {
    const auto next = peek_after_whitespace();
    if (!next) return error_peek("EOF while parsing a value");
    switch (*next) {
      case '"': {
        ++index_;
        std::string ignored;
        return parse_string_body(ignored);
      }
      case '{':
        return skip_container('}', open);
      case '[':
        return skip_container(']', open);
      case 't':
        return parse_literal("true");
      case 'f':
        return parse_literal("false");
      case 'n':
        return parse_literal("null");
      default:
        if (*next == '-' || (*next >= '0' && *next <= '9')) return parse_number();
        return error_peek("expected value");
    }
  }

  bool skip_container(char close, std::size_t open) {
    // `open` is 1 for a container directly inside the configuration object and grows by one per
    // level, which bounds the recursion between skip_value and this method.
    if (open >= kMaxJsonDepth) return error_here("recursion limit exceeded");
    const bool object = close == '}';
    ++index_;
    bool first = true;
    for (;;) {
      auto next = peek_after_whitespace();
      if (!next)
        return error_peek(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (*next == close) {
        ++index_;
        return true;
      }
      if (!first) {
        if (*next != ',') return error_peek(object ? "expected `,` or `}`" : "expected `,` or `]`");
        ++index_;
        next = peek_after_whitespace();
        // At the end of the text `next` is empty and so differs from `close`; the EOF error then
        // comes from the object branch below or from skip_value.
        if (next == close) return error_peek("trailing comma");
      }
      first = false;
      if (object) {
        if (!next) return error_peek("EOF while parsing a value");
        if (*next != '"') return error_peek("key must be a string");
        ++index_;
        std::string ignored;
        if (!parse_string_body(ignored)) return false;
        const auto colon = peek_after_whitespace();
        if (!colon) return error_peek("EOF while parsing an object");
        if (*colon != ':') return error_peek("expected `:`");
        ++index_;
      }
      if (!skip_value(open + 1)) return false;
    }
  }

  // The caller has matched the first letter, so comparison starts at the second. A differing byte
  // is consumed before the error, which puts `trux` at column 4 when it starts the text. Letters
  // after a complete word are left for the caller to reject.
  bool parse_literal(std::string_view word) {
    ++index_;
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (index_ >= text_.size()) return error_here("EOF while parsing a value");
      if (text_[index_++] != word[i]) return error_here("expected ident");
    }
    return true;
  }

  // Checks the JSON number grammar without computing a value, so the magnitude is not limited:
  // `1e999` passes.
  bool parse_number() {
    if (text_[index_] == '-') ++index_;
    auto digit = [&] {
      return index_ < text_.size() && text_[index_] >= '0' && text_[index_] <= '9';
    };
    if (!digit()) {
      if (index_ >= text_.size()) return error_here("EOF while parsing a value");
      // The wrong byte is consumed so that the column includes it: `-x` at the start of the text
      // fails at column 2.
      ++index_;
      return error_here("invalid number");
    }
    if (text_[index_] == '0') {
      ++index_;
      // A leading zero must be the whole integer part: `0.5` passes, `05` fails at its second
      // digit.
      if (digit()) return error_peek("invalid number");
    } else {
      while (digit()) ++index_;
    }
    if (index_ < text_.size() && text_[index_] == '.') {
      ++index_;
      if (!digit())
        return index_ >= text_.size() ? error_here("EOF while parsing a value")
                                      : error_peek("invalid number");
      while (digit()) ++index_;
    }
    if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
      ++index_;
      if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
      if (!digit())
        return index_ >= text_.size() ? error_here("EOF while parsing a value")
                                      : error_peek("invalid number");
      while (digit()) ++index_;
    }
    return true;
  }

  bool read_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (index_ >= text_.size()) return error_here("EOF while parsing a string");
      const char c = text_[index_++];
      const int nibble = hex_value(c);
      if (nibble < 0) return error_here("invalid escape");
      value = value << 4 | static_cast<std::uint32_t>(nibble);
    }
    return true;
  }

  /// The rest of a string whose opening quote was consumed; decodes escapes into `out`.
  bool parse_string_body(std::string& out) {
    for (;;) {
      if (index_ >= text_.size()) return error_here("EOF while parsing a string");
      const char c = text_[index_++];
      if (c == '"') return true;
      // The cast matters where char is signed: bytes from 0x80 up would be negative there, and
      // non-ASCII text would be rejected as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (index_ >= text_.size()) return error_here("EOF while parsing a string");
      const char escape = text_[index_++];
      switch (escape) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t unit;
          if (!read_hex4(unit)) return false;
          // The low half of a pair is consumed together with its high half below, so one met here
          // has no partner.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return error_here("invalid unicode code point");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
              return error_here("lone leading surrogate in hex escape");
            }
            index_ += 2;
            std::uint32_t low;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return error_here("lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          return error_here("invalid escape");
      }
    }
  }

  // A view, so the text must outlive the reader.
  std::string_view text_;
  // Index of the next byte to read; it only moves forward.
  std::size_t index_ = 0;
  std::string error_;
};

}  // namespace

// Raw bytes are not checked for valid UTF-8 here; load_config_at does that before it calls this.
Result<Config> parse_config(std::string_view text) { return ConfigReader(text).read(); }

}  // namespace velmora
