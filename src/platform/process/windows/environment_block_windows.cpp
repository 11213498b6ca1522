/*
 * Widens the entries, orders them by name and joins them into one string.
 */
#include "platform/process/windows/environment_block_windows.hpp"

#include <algorithm>

#include "platform/base/windows_api.hpp"

namespace velmora::windows {

std::wstring environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide_entries;
  for (const auto& entry : entries) wide_entries.push_back(wide(entry));
  // Searching from index 1 keeps a leading '=' in the name: "=C:=C:\dir" gives "=C:".
  const auto name_of = [](const std::wstring& entry) {
    return std::wstring_view(entry).substr(0, entry.find(L'=', 1));
  };
  // Values never affect the order, and names equal but for case keep their input order.
  std::stable_sort(wide_entries.begin(), wide_entries.end(), [&](const auto& a, const auto& b) {
    const auto x = name_of(a), y = name_of(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& entry : wide_entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace velmora::windows
