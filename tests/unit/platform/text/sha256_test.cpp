/*
 * Compares sha256 with known digests written as lowercase hex, which the helper makes from the 32
 * raw bytes. The messages run from empty to a million bytes, so both the padding and the chaining
 * over many blocks are covered.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text/sha256.hpp"

namespace velmora {
namespace {

std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto byte : digest) {
    // High half first: 0xba gives "ba".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// The FIPS 180-4 example messages, plus lengths around the one- and two-block padding edges.
TEST(Sha256, MatchesPublishedDigests) {
  // Padding adds at least nine bytes, a 0x80 and the 8-byte length. 55 bytes therefore just fill
  // one 64-byte block, 56 spill into a second, and 64 leave the second block to padding alone.
  const struct {
    std::string message, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(sha256(c.message)), c.digest) << "length " << c.message.size();
  }
}

}  // namespace
}  // namespace velmora
