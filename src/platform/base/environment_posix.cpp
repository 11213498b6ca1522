#include <cstring>

#include "platform/base/environment.hpp"

extern char** environ;

namespace velmora {

bool environment_names_equal(std::string_view a, std::string_view b) { return a == b; }

std::optional<std::string> RealEnvironment::get(std::string_view name) const {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text[name.size()] == '=' && text.starts_with(name)) {
      return std::string(text.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> RealEnvironment::all() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    out.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return out;
}

}  // namespace velmora
