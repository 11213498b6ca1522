#pragma once

#include <array>
#include <string_view>

namespace velmora {

/// A case of the URL conformance data this build parses differently from the data, and why.
struct UrlKnownDifference {
  std::string_view input;
  std::string_view why;
};

#ifdef _WIN32
// Host names go through the system's IdnToAscii there, which applies IDNA2003's mapping: "ß"
// becomes "ss". The data follows UTS #46 without transitional processing, which keeps "ß" and
// encodes it as punycode.
inline constexpr std::array<UrlKnownDifference, 1> kUrlKnownDifferences{{
    {"https://fa\xC3\x9F.ExAmPlE/", "IdnToAscii maps \xC3\x9F to ss (IDNA2003)"},
}};
#else
// libidn2 does what the data asks for every case.
inline constexpr std::array<UrlKnownDifference, 0> kUrlKnownDifferences{};
#endif

}  // namespace velmora
