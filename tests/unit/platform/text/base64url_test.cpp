#include <gtest/gtest.h>

#include "platform/text/base64url.hpp"

namespace velmora {
namespace {

TEST(Base64Url, EncodesAndDecodesWithoutPadding) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},           {"f", "Zg"},   {"fo", "Zm8"},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"{}", "e30"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    EXPECT_EQ(base64url_decode(c.text), c.bytes);
  }
}

TEST(Base64Url, RefusesPaddingAndForeignCharacters) {
  for (const std::string_view text : {"Zg==", "Zm8=", "Zm+v", "Zm/v", "Z", "Zm 9v"}) {
    EXPECT_FALSE(base64url_decode(text)) << text;
  }
}

TEST(Base64Url, CanonicalDecodingRefusesUnusedTrailingBits) {
  EXPECT_EQ(base64url_decode_canonical("Zg"), "f");
  EXPECT_EQ(base64url_decode_canonical("Zm8"), "fo");
  EXPECT_EQ(base64url_decode_canonical(""), "");
  // "Zh" and "Zm9" decode to the same bytes as "Zg" and "Zm8" but set bits no byte uses.
  for (const std::string_view text : {"Zh", "Zm9", "Zg=", "Zm8="}) {
    EXPECT_FALSE(base64url_decode_canonical(text)) << text;
  }
}

}  // namespace
}  // namespace velmora
