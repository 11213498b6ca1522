/*
 * Checks that Windows variable names match in any letter case, both when the real process
 * environment is read and when a child's environment is built. The first test sets real process
 * variables and deletes them at its end, while the second works on an in-memory map.
 */
#include "platform/base/environment.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "support/map_environment.hpp"

// Windows environment names, which compare without regard to case, against the real environment
// (under Wine in CI).

namespace velmora {
namespace {

using Strings = std::vector<std::string>;

TEST(WindowsEnvironment, NamesCompareWithoutRegardToCase) {
  EXPECT_TRUE(environment_names_equal("Path", "PATH"));
  EXPECT_TRUE(environment_names_equal("velmora_route_token", "VELMORA_ROUTE_TOKEN"));
  // One extra letter at the end still makes a different name.
  EXPECT_FALSE(environment_names_equal("VELMORA_ROUTE_TOKEN", "VELMORA_ROUTE_TOKENS"));

  // The real environment finds a variable under any spelling and keeps unset apart from empty.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"Velmora_Test_Variable", L"value \u00e9"));
  // An empty string stores a variable with an empty value; passing nullptr, as at the end of the
  // test, deletes it.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMORA_TEST_EMPTY", L""));
  RealEnvironment real;
  EXPECT_EQ(real.get("VELMORA_TEST_VARIABLE"), "value \xC3\xA9");
  EXPECT_EQ(real.get("velmora_test_empty"), "");
  EXPECT_EQ(real.get("VELMORA_TEST_UNSET"), std::nullopt);
  bool listed = false;
  for (const auto& [name, value] : real.all()) {
    // Windows keeps hidden entries such as "=C:=C:\dir", which would yield an empty name if split
    // at the first equals sign.
    EXPECT_FALSE(name.empty());
    // Listing keeps the spelling used when the variable was set, although lookup accepts others.
    listed = listed || (name == "Velmora_Test_Variable" && value == "value \xC3\xA9");
  }
  EXPECT_TRUE(listed);
  ::SetEnvironmentVariableW(L"Velmora_Test_Variable", nullptr);
  ::SetEnvironmentVariableW(L"VELMORA_TEST_EMPTY", nullptr);
}

TEST(WindowsEnvironment, ScrubbedNamesGoWhateverTheirCase) {
  MapEnvironment env(std::map<std::string, std::string>{{"Velmora_Route_Token", "vlr_secret"},
                                                        {"vl_account", "a"},
                                                        {"Path", "C:\\bin"},
                                                        {"KEEP", "1"}});
  LaunchRequest request;
  request.remove_env = {"VELMORA_ROUTE_TOKEN", "VL_ACCOUNT"};
  request.set_env = {{"PATH", "D:\\bin"}};
  // "Path" is replaced rather than joined by a second entry, and the result carries the request's
  // spelling, "PATH".
  EXPECT_EQ(child_environment(request, env), (Strings{"KEEP=1", "PATH=D:\\bin"}));
}

}  // namespace
}  // namespace velmora
