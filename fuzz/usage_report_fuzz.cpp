// The account-list document as the service might send it, made printable as the usage command
// does and rendered: nothing may crash, and without colour the report holds no control
// character but line feeds.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/text/printable_text.hpp"
#include "status/usage_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the terminal width and the colour switch.
  const std::uint64_t width = data[0] == 0xFF ? UINT64_MAX : data[0];
  const bool colour = (data[1] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return 0;
  velmora::make_strings_printable(document);
  const std::string report =
      velmora::render_usage_report(document, "Team \xE2\x9C\x93", "t_1", colour, width);
  if (colour) return 0;
  for (const char c : report) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) std::abort();
  }
  if (!velmora::is_printable_text(report.empty() ? report : std::string_view(report)) &&
      report.find_first_not_of('\n') != std::string::npos) {
    // Line feeds are the only controls allowed; anything else unprintable is a fault.
    std::string without_breaks = report;
    std::erase(without_breaks, '\n');
    if (!velmora::is_printable_text(without_breaks)) std::abort();
  }
  return 0;
}
