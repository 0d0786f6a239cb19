// Titles of task lines, as the ledger's matching sees them.
#include "task_ledger/item_title.h"

#include <gtest/gtest.h>

namespace orv::task_ledger {
namespace {

TEST(ItemTitle, Table) {
  struct Case {
    const char* text;
    const char* title;
  };
  const Case cases[] = {
      {"  - [ ] **Fix   the Deploy** script — today", "fix the deploy"},
      {"- [x] __Ship it__ now", "ship it"},
      {"- [X] Call Bob — about the lease", "call bob"},
      {"- [] Renew: passport", "renew"},
      {"**** __Under__", "under"},           // empty bold falls through to "__"
      {"Plain\u00a0task\u3000line", "plain task line"},  // Unicode white space collapses
      {"Time 10:30 — meet", "time 10:30"},   // the dash wins over the colon
      {"Ünïcode TASK", "ünïcode task"},
      {"* [ ] not a mark: here", "* [ ] not a mark"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(item_title(c.text), c.title) << c.text;
}

TEST(SplitWhiteSpace, RunsBetweenAnyWhiteSpace) {
  EXPECT_EQ(split_white_space("  deploy\tfix\u2003now "),
            (std::vector<std::string_view>{"deploy", "fix", "now"}));
  EXPECT_TRUE(split_white_space(" \n ").empty());
}

}  // namespace
}  // namespace orv::task_ledger
