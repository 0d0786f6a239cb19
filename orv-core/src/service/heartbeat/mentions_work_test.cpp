// The pre-flight's "work done on a subject" test.
#include "heartbeat/mentions_work.h"

#include <gtest/gtest.h>

namespace orv::heartbeat {
namespace {

TEST(MentionsWork, Cases) {
  using Subjects = std::vector<std::string>;
  struct Case {
    Subjects subjects;
    const char* text;
    bool expected;
  };
  // Each row changes one condition. In the second, the subject is named but "deploy-bot" is tested
  // as one word, so the "deploy" inside it is not a verb. In "(merged)" the brackets have to be
  // stripped before the lookup.
  const Case cases[] = {
      {{"deploy-bot"}, "Deploy-Bot is green. Fixed.", true},
      {{"deploy-bot"}, "Deploy-Bot is still waiting on review", false},
      {{}, "fixed everything", false},
      // Subjects are not lower-cased, so a capital never matches.
      {{"Deploy-Bot"}, "Deploy-Bot fixed", false},
      {{"api", "deploy-bot"}, "deploy-bot: (merged)", true},
      {{""}, "nothing named but refactored", true},
      // A verb inside a word, or as a prefix, does not count.
      {{"api"}, "api prefixed fixedly", false},
      {{"api"}, "api\tdone", true},
      {{"api"}, "the api", false},
  };
  // Printing the text with a failure tells which row of the table broke.
  for (const Case& c : cases) EXPECT_EQ(mentions_work(c.subjects, c.text), c.expected) << c.text;
}

TEST(MentionsWork, EveryWorkVerbCounts) {
  // This is a separate copy of the verb list, so removing or misspelling a verb in the
  // implementation fails here.
  const char* verbs[] = {
      "add",      "added",       "fix",      "fixed",    "fixes",      "implement", "implemented",
      "complete", "completed",   "finish",   "finished", "ship",       "shipped",   "update",
      "updated",  "updates",     "remove",   "removed",  "cleanup",    "clean",     "refactor",
      "refactored", "replace",   "replaced", "migrate",  "migrated",   "build",     "built",
      "deploy",   "deployed",    "merge",    "merged",   "resolve",    "resolved",  "close",
      "closed",   "done",        "wire",     "wired",    "hook",       "hooked",    "plug",
      "plugged"};
  // Guards the copy itself: a verb dropped from it would otherwise go untested without notice.
  EXPECT_EQ(std::size(verbs), 43u);
  for (const char* verb : verbs) {
    // "zeta" is not a verb, so the match has to come from the second word, which also needs its
    // "!" stripped.
    EXPECT_TRUE(mentions_work({"zeta"}, std::string("zeta ") + verb + "!")) << verb;
  }
}

}  // namespace
}  // namespace orv::heartbeat
