/*
 * Keeps variables in an ordered map that tests fill at construction or change later, and answers
 * lookups and full listings with copies.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/environment.hpp"

namespace velmora {

/// An environment held in a map: what tests hand to commands.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(const std::map<std::string, std::string>& values)
      : values_(values.begin(), values.end()) {}
  // A variable set to "" comes back as an empty string; only an absent one gives nullopt.
  std::optional<std::string> get(std::string_view name) const override {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::pair<std::string, std::string>> all() const override {
    return {values_.begin(), values_.end()};
  }
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  void unset(const std::string& name) { values_.erase(name); }

 private:
  // The transparent comparator lets `get` look up a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace velmora
