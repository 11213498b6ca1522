#pragma once

// The environment seam: the process environment, and how names compare.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

/// The process environment. Unset and empty are different: `get` returns nothing only for a
/// variable that does not exist. Values are bytes and need not be UTF-8.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  /// True when the variable exists, with any value.
  bool has(std::string_view name) const { return get(name).has_value(); }
  /// Every variable, in the order the process holds them, for a child's environment.
  virtual std::vector<std::pair<std::string, std::string>> all() const = 0;
};

/// True when `a` and `b` name the same environment variable on this system: the same bytes on
/// POSIX, the same letters in any case on Windows.
bool environment_names_equal(std::string_view a, std::string_view b);

/// The environment of this process.
class RealEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
  std::vector<std::pair<std::string, std::string>> all() const override;
};

}  // namespace velmora
