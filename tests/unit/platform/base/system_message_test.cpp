/*
 * Checks how a system message reads once its numbered inserts are dropped, since no values are
 * there to fill them.
 */
#include <gtest/gtest.h>

#include "platform/base/system_message.hpp"

namespace velmora {
namespace {

TEST(SystemMessage, InsertsAreLeftOutAndTheirSpacesClosedUp) {
  // An insert goes with its format and all its digits: "%1!d!" and "%12" vanish whole, while "%0"
  // and a bare "%" stay.
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"Access denied.", "Access denied."},
      {"%1 is not a valid Win32 application.", "Is not a valid Win32 application."},
      {"The file %1 is in use.", "The file is in use."},
      {"Cannot find %1.", "Cannot find."},
      {"Message %1!d! of %2 for %12: done", "Message of for: done"},
      {"100% sure, %0 kept", "100% sure, %0 kept"},
      {"trailing %", "trailing %"},
      {"Two  spaces stay", "Two  spaces stay"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_message_inserts(c.message), c.shown) << c.message;
}

}  // namespace
}  // namespace velmora
