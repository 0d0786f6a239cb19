// Tests of the reminder-block stripping.
#include "util/system_reminders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::util {
namespace {

// Blanks around a block stay, which is why two spaces meet where one was cut out. A closing tag
// with no opening tag before it is plain text, and a second opening tag inside a block does not
// nest.
TEST(StripSystemReminders, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"", ""},
      {"a<system-reminder>x</system-reminder>b", "ab"},
      {" a <system-reminder>x</system-reminder> b <system-reminder>y</system-reminder> c ",
       " a  b  c "},
      {"keep<system-reminder>never closed", "keep"},
      {"a<system-reminder>x</system-reminder>b<system-reminder>open", "ab"},
      {"a</system-reminder>b", "a</system-reminder>b"},
      {"<system-reminder></system-reminder>", ""},
      {"a<system-reminder>x<system-reminder>y</system-reminder>z", "az"},
  };
  // The input is streamed so that a failure shows which row broke.
  for (const auto& [in, want] : cases) EXPECT_EQ(strip_system_reminders(in), want) << in;
}

}  // namespace
}  // namespace orv::util
