#include "cli/launch/module_text.hpp"

namespace velmora {

std::string fill_slots(std::string_view text, std::span<const std::string_view> slots,
                       std::span<const std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < slots.size() && i < values.size(); ++i) {
    const std::size_t at = text.find(slots[i]);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(values[i]);
    text.remove_prefix(at + slots[i].size());
  }
  out.append(text);
  return out;
}

}  // namespace velmora
