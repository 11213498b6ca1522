#include <gtest/gtest.h>

#include "platform/base/command_error.hpp"

namespace velmora {
namespace {

TEST(CommandError, PrintsEachKind) {
  EXPECT_EQ(CommandError::message("plain").text(), "plain");
  // The system's own text for an error number, then the number.
  const std::string not_found = os_error_text(2);
  EXPECT_FALSE(not_found.empty());
  EXPECT_FALSE(not_found.ends_with("\n")) << not_found;
  EXPECT_EQ(CommandError::io(2).text(), not_found + " (os error 2)");
  EXPECT_EQ(CommandError::launch("/bin/co\xFFx", 13).text(),
            "could not start /bin/co\xEF\xBF\xBDx: " + os_error_text(13) + " (os error 13)");
}

}  // namespace
}  // namespace velmora
