#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string_view>

namespace velmora::testing {

/// `text` parsed as JSON; a text that does not parse fails the calling test.
inline nlohmann::json parse(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << text;
  return value;
}

}  // namespace velmora::testing
