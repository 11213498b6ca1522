#pragma once

// Reading a list of `{id, name}` records out of a service document.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/json.hpp"

namespace velmora {

/// The array `list_key` of `document` read strictly as `Item{id, name}` records, the name taken
/// from the string member `name_key`: nothing when the array is missing or an element lacks
/// either string. `Item` is any aggregate of two strings, identifier first.
template <class Item>
std::optional<std::vector<Item>> decode_id_name_list(const nlohmann::json& document,
                                                     std::string_view list_key,
                                                     std::string_view name_key) {
  const nlohmann::json* list = json_read::member(document, list_key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<Item> items;
  for (const auto& element : *list) {
    auto id = json_read::string_at(element, "id");
    auto name = json_read::string_at(element, name_key);
    if (!id || !name) return std::nullopt;
    items.push_back({std::move(*id), std::move(*name)});
  }
  return items;
}

}  // namespace velmora
