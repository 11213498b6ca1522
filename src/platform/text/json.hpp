#pragma once

// Parsing and reading JSON without exceptions.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/command_error.hpp"

namespace velmora {

/// Whether a parsed object may repeat a key.
enum class JsonKeys {
  LastWins,  ///< a repeated key keeps its last value
  Unique,    ///< a repeated key anywhere in the document is an error
};

/// The deepest nesting of arrays and objects a document may have: deeper ones are refused
/// rather than read (and later written) by code that recurses once per level.
inline constexpr std::size_t kMaxJsonDepth = 256;

/// Parses `text` as exactly one JSON document (white space around it allowed): the one reader of
/// every document that comes from the service, the outside parties, tokens and other programs.
/// The error is the reader's own description, such as "parse error at line 1, column 1: syntax
/// error while parsing value - invalid literal; last read: 'x'", "nesting deeper than 256
/// levels" (see `kMaxJsonDepth`), or "duplicate key `k`" under `JsonKeys::Unique`.
Result<nlohmann::json> parse_json(std::string_view text, JsonKeys keys = JsonKeys::LastWins);

/// `value` as compact JSON: no white space, object keys in ascending byte order. Fails with
/// "{what}: {encoder's description}" when a string is not valid UTF-8.
Result<std::string> encode_json(const nlohmann::json& value, std::string_view what);

/// Typed readers of JSON values and object members. A reader of a member looks the key up only
/// when the value is an object, so every reader accepts any JSON value.
namespace json_read {

/// The member `key` of `object`; nothing when `object` is not an object or has no such key.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

/// The text of a JSON string; nothing for another type.
std::optional<std::string_view> string(const nlohmann::json& value);

/// A JSON integer that is not negative and fits 64 unsigned bits; nothing for anything else,
/// including numbers written with a fraction or exponent.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value);

/// A JSON integer that fits 64 signed bits; nothing for anything else.
std::optional<std::int64_t> signed_integer(const nlohmann::json& value);

/// The string member `key`; nothing when it is missing or holds another type.
std::optional<std::string_view> string_member(const nlohmann::json& object, std::string_view key);

/// The string member `key` as an owned string; nothing when it is missing or holds another type.
std::optional<std::string> string_at(const nlohmann::json& object, std::string_view key);

/// The string member `key`, or an explicit "absent" for a missing key or null. Nothing for
/// another type.
std::optional<std::optional<std::string>> optional_string_at(const nlohmann::json& object,
                                                             std::string_view key);

/// The member `key` as a non-negative integer (see `non_negative_integer`); nothing otherwise.
std::optional<std::uint64_t> non_negative_at(const nlohmann::json& object, std::string_view key);

/// The member `key` as a non-negative integer that fits 32 bits; nothing otherwise.
std::optional<std::uint32_t> u32_at(const nlohmann::json& object, std::string_view key);

/// The boolean member `key`; nothing when it is missing or holds another type.
std::optional<bool> bool_at(const nlohmann::json& object, std::string_view key);

}  // namespace json_read

}  // namespace velmora
