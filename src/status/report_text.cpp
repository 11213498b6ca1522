#include "status/report_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/console/terminal_codes.hpp"
#include "platform/text/text.hpp"

namespace velmora {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr std::string_view kReset = kResetStyle;

}  // namespace

void append_fit(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t length = count_scalars(text);
  if (length > width) {
    // The ellipsis takes one of the places: "abcdef" at width 4 becomes "abc…".
    if (width >= 2) {
      out.append(take_scalars(text, width - 1));
      out.append(kEllipsis);
    } else if (width == 1) {
      out.append(kEllipsis);
    }
    return;
  }
  out.append(text);
  out.append(width - length, ' ');
}

void append_paint(std::string& out, std::string_view text, std::string_view style, bool colour) {
  if (!colour || style.empty() || text.empty()) {
    out.append(text);
    return;
  }
  out.append(style);
  out.append(text);
  out.append(kReset);
}

void append_duration(std::string& out, std::uint64_t s) {
  auto inserter = std::back_inserter(out);
  if (s >= 86400) {
    const std::uint64_t days = s / 86400;
    // Minutes are dropped from here up: 90061 seconds give "1d1h".
    const std::uint64_t hours = (s % 86400) / 3600;
    if (hours == 0) {
      fmt::format_to(inserter, "{}d", days);
    } else {
      fmt::format_to(inserter, "{}d{}h", days, hours);
    }
    return;
  }
  if (s < 3600) {
    // Less than a minute counts as 60 seconds, so 0 still reads "1m". 89 gives "1m", 90 gives
    // "2m", and 3599 gives "60m" because the branch was chosen on the unrounded value.
    const std::uint64_t minutes = (std::max<std::uint64_t>(s, 60) + 30) / 60;
    fmt::format_to(inserter, "{}m", minutes);
    return;
  }
  const std::uint64_t hours = s / 3600;
  const std::uint64_t minutes = (s % 3600) / 60;
  if (minutes == 0) {
    fmt::format_to(inserter, "{}h", hours);
  } else {
    fmt::format_to(inserter, "{}h{}m", hours, minutes);
  }
}

namespace {

/// `value` rounded to an integer in the current rounding mode (to nearest, ties to even, unless
/// someone changed it), as nearbyint rounds, without a call into the maths library: that call
/// is all `vl` would load libm for. Adding 2^52 (or taking it away, below zero) leaves no bits
/// for a fraction, so the addition rounds; magnitudes from 2^52 up are integral already.
double rounded_to_integer(double value) {
  constexpr double kNoFraction = 4503599627370496.0;    // 2^52
  if (!(std::fabs(value) < kNoFraction)) return value;  // integral, infinite or not a number
  const double rounded =
      value >= 0 ? (value + kNoFraction) - kNoFraction : (value - kNoFraction) + kNoFraction;
  return std::copysign(rounded, value);  // -0.4 rounds to -0, as nearbyint gives it
}

}  // namespace

void append_percent(std::string& out, double percent) {
  const double rounded = rounded_to_integer(percent);
  if (std::fabs(rounded) < 1e15) {
    const fmt::format_int digits(static_cast<long long>(rounded));
    out.append(digits.data(), digits.size());
    return;
  }
  // Integral already (or infinite), so no further rounding happens here.
  fmt::format_to(std::back_inserter(out), "{:.0f}", rounded);
}

}  // namespace velmora
