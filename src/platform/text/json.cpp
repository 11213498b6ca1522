/*
 * Reads and writes JSON text and looks up typed values in a document. `parse_json` feeds the
 * library's parse events to a builder, which tracks the open containers and the place of the next
 * value; returning false from an event stops the parse, and `finish` then picks the result or the
 * message. The `json_read` functions report an absent member or a wrong type by an empty result
 * instead of an exception, and most of them find their member through `member`.
 */
#include "platform/text/json.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using nlohmann::json;

/// The reader's description of an error without the library's "[json.exception.…] " tag, for
/// example "parse error at line 1, column 3: syntax error while parsing object key - …".
std::string reader_text(std::string_view what) {
  // The tag goes only when the text begins with "[" and a "] " follows; other text stays whole.
  if (const auto tag_end = what.find("] "); what.starts_with("[") && tag_end != what.npos) {
    what.remove_prefix(tag_end + 2);
  }
  return std::string(what);
}

/// Builds the document from the reader's events, refusing repeated keys when asked and nesting
/// deeper than `kMaxJsonDepth`, and keeping the reader's description of the first error.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(JsonKeys keys) : keys_(keys) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool value) { return put(json(value)); }
  bool number_integer(json::number_integer_t value) { return put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return put(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(json(value)); }
  bool string(json::string_t& value) { return put(json(std::move(value))); }
  /// JSON text has no binary values.
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!may_open()) return false;
    // The container is stored in its parent while still empty and filled in place through this
    // pointer. The pointer stays good because the parent receives no other value until this
    // container closes.
    open_.push_back(place(json::object()));
    keys_seen_.emplace_back();
    return true;
  }
  bool key(json::string_t& key) {
    // The innermost set belongs to the object being read, so the same key may appear again in a
    // nested or sibling object.
    if (keys_ == JsonKeys::Unique && !keys_seen_.back().insert(key).second) {
      refusal_ = "duplicate key `" + key + "`";
      return false;
    }
    // Creates the member as null, or finds the existing one when repeats are allowed, in which
    // case the later value replaces the earlier. The next value event writes through this pointer.
    member_ = &(*open_.back())[key];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    keys_seen_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!may_open()) return false;
    open_.push_back(place(json::array()));
    // Arrays have no keys, but an empty set keeps both stacks equally deep, so `end_object` can
    // close either kind.
    keys_seen_.emplace_back();
    return true;
  }
  bool end_array() { return end_object(); }

  bool parse_error(std::size_t, const std::string&, const json::exception& error) {
    error_ = reader_text(error.what());
    return false;
  }

  /// The document, or the description of why there is none.
  Result<json> finish(bool parsed) {
    // A refusal comes first because the builder itself stopped the reader then, which leaves
    // `error_` empty.
    if (!refusal_.empty()) return fail(refusal_);
    if (!parsed) return fail(error_.empty() ? std::string("invalid JSON document") : error_);
    // Moves the document out, so a builder can be finished only once.
    return std::move(root_);
  }

 private:
  /// Whether one more array or object may open; records the refusal when not.
  bool may_open() {
    // Counts the containers already open, so exactly `kMaxJsonDepth` levels are accepted and the
    // next one is refused.
    if (open_.size() < kMaxJsonDepth) return true;
    refusal_ = fmt::format("nesting deeper than {} levels", kMaxJsonDepth);
    return false;
  }
  /// Stores `value` where the next value of the document goes and returns it there.
  json* place(json value) {
    // With nothing open, the value is the document itself, which may be a plain number or string.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }

  JsonKeys keys_;
  json root_;
  // The containers being read, outermost first; they point into `root_`.
  std::vector<json*> open_;
  std::vector<std::set<std::string, std::less<>>> keys_seen_;
  // Where the value after the latest key goes; null until a first key is read.
  json* member_ = nullptr;
  std::string refusal_;  // why the builder stopped the reader
  std::string error_;
};

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text, JsonKeys keys) {
  DocumentBuilder builder(keys);
  const bool parsed = json::sax_parse(text, &builder);
  return builder.finish(parsed);
}

Result<std::string> encode_json(const nlohmann::json& value, std::string_view what) {
  // Objects are std::map underneath, so dump() writes their keys in ascending byte order.
  try {
    // dump() throws when a string is not valid UTF-8; the handler turns that into a failure that
    // names `what`.
    return value.dump();
  } catch (const json::exception& error) {
    return fail(fmt::format("{}: {}", what, error.what()));
  }
}

namespace json_read {

// The pointer refers into `object` and lasts only while that member does. A value that is not an
// object gives null, just as an absent key does.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The view refers to the text inside `value`, so it must not outlive it.
std::optional<std::string_view> string(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  // The exact type is compared because the library's is_number_integer() is also true for unsigned
  // values. Parsed text holds 5 as unsigned, but a value set from a signed variable is held as
  // signed.
  if (value.type() == json::value_t::number_unsigned) return value.get<std::uint64_t>();
  if (value.type() == json::value_t::number_integer) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<std::int64_t> signed_integer(const nlohmann::json& value) {
  if (value.type() == json::value_t::number_integer) return value.get<std::int64_t>();
  if (value.type() == json::value_t::number_unsigned) {
    const auto u = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more would not, and gives nothing.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view key) {
  const json* found = member(object, key);
  return found == nullptr ? std::nullopt : string(*found);
}

// Returns a copy, which may outlive the document, unlike the view from `string_member`.
std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key) {
  auto text = string_member(object, key);
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Two levels keep two cases apart: an empty outer value means a wrong type, an empty inner one
// means the member is absent or null.
std::optional<std::optional<std::string>> optional_string_at(const nlohmann::json& object,
                                                             std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const json* found = member(object, key);
  if (found == nullptr || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::nullopt;
  return std::optional<std::string>(found->get<std::string>());
}

std::optional<std::uint64_t> non_negative_at(const nlohmann::json& object, std::string_view key) {
  const json* found = member(object, key);
  return found == nullptr ? std::nullopt : non_negative_integer(*found);
}

std::optional<std::uint32_t> u32_at(const nlohmann::json& object, std::string_view key) {
  const json* found = member(object, key);
  // Only values held as unsigned pass, so a negative number gives nothing.
  if (found == nullptr || !found->is_number_unsigned()) return std::nullopt;
  const auto value = found->get<std::uint64_t>();
  // Checked before the cast, which would turn 4294967296 into 0.
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<bool> bool_at(const nlohmann::json& object, std::string_view key) {
  const json* found = member(object, key);
  // No conversion is made: 0, 1 and "true" give nothing.
  if (found == nullptr || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace json_read

}  // namespace velmora
