/*
 * Answers lookups from stored values: an unknown name gives nothing, and the full listing is a
 * copy.
 */
#include "platform/environment.hpp"

namespace velmora {

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::pair<std::string, std::string>> MapEnvironment::all() const {
  return {values_.begin(), values_.end()};
}

}  // namespace velmora
