// The PARTIAL notice, character for character, in both forms.
#include "prompt_hook/partial_banner.h"

#include <gtest/gtest.h>

namespace orv::prompt_hook {
namespace {

// Pins the exact text of the notice for three calls that differ in reason and in whether memories
// were shown. The expected strings are written out in full, so a changed space or line break fails
// the test.
TEST(PartialRecallBanner, BothFormsWordForWord) {
  const std::string requery =
      "If this turn depends on saved context, re-query it: Bash `./orv-core mem search "
      "\"<topic>\" --json`, or orv-recall `search_memory` with {\"query\":\"<topic>\"}.\n\n";
  // A reason other than "interrupted" gets the time-limit wording and appears unchanged in the
  // heading.
  EXPECT_EQ(partial_recall_banner("handler-budget", false),
            "### orv Memory: PARTIAL (reason: handler-budget)\n"
            "Full memory search did not finish in time, so NO memories were injected. This is "
            "NOT the same as \"no relevant memories exist\".\n" +
                requery);
  // With some_shown true, only the second half of the sentence changes.
  EXPECT_EQ(partial_recall_banner("search-budget", true),
            "### orv Memory: PARTIAL (reason: search-budget)\n"
            "Full memory search did not finish in time, so the memories above are a PARTIAL "
            "set: keyword matches, each verified by similarity. Memories that share no words "
            "with the prompt are missing.\n" +
                requery);
  // "interrupted" swaps the cause and leaves the rest as in the first call.
  EXPECT_EQ(partial_recall_banner("interrupted", false),
            "### orv Memory: PARTIAL (reason: interrupted)\n"
            "Full memory search was cut short by an interrupt, so NO memories were injected. This is "
            "NOT the same as \"no relevant memories exist\".\n" +
                requery);
}

}  // namespace
}  // namespace orv::prompt_hook
