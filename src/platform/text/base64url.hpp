#pragma once

// URL-safe base64 without padding.

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// `bytes` in the URL-safe base64 alphabet without padding.
std::string base64url_encode(std::string_view bytes);

/// The bytes of unpadded URL-safe base64 text; nothing when the text holds any other character
/// (a padding '=' included) or has an impossible length.
std::optional<std::string> base64url_decode(std::string_view text);

/// Like `base64url_decode`, and also refuses text whose last character carries bits that the
/// decoded bytes do not use (so each byte string has exactly one accepted encoding).
std::optional<std::string> base64url_decode_canonical(std::string_view text);

}  // namespace velmora
