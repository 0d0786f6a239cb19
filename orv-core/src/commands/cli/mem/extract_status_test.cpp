// The lines and the JSON of `mem extract-status` at their thresholds.
#include "cli/mem/extract_status.h"

#include <gtest/gtest.h>

#include "db/extraction_queue.h"

namespace orv::cli::mem {
namespace {

using db::extraction_queue::QueueFailure;
using db::extraction_queue::QueueStats;

// The opening line shared by the text expectations; its numbers must match those set in counted().
constexpr std::string_view kCounts =
    "extraction queue: 1 pending, 2 extracting, 3 done, 4 failed, 5 skipped — 6 fact(s) written "
    "total\n";

// Each count has a different value, so two fields swapped in the output would show up. The cycle
// age of 10 selects the healthy line unless a test overrides it.
QueueStats counted() {
  QueueStats s;
  s.pending = 1;
  s.extracting = 2;
  s.done = 3;
  s.failed = 4;
  s.skipped = 5;
  s.total_facts_written = 6;
  s.last_cycle_secs_ago = 10;
  return s;
}

TEST(ExtractStatusText, ThresholdsOfTheWarnings) {
  struct Case {
    std::optional<std::int64_t> oldest, cycle;
    std::string lines;
  };
  // The first two cases sit on either side of both limits: 3600 and 899 give no warning, 3601 and
  // 900 give both. The last two tell an absent value from 0, which is a valid age and reads as
  // healthy.
  const std::vector<Case> cases = {
      {3600, 899, "last extractor cycle: 899s ago (healthy)\n"},
      {3601, 900,
       "\u26a0\ufe0f  oldest pending item is 3601s old — workers not keeping up\n"
       "\u26a0\ufe0f  last extractor cycle: 900s ago — extractor may be stalled (expected every "
       "~300s)\n"},
      {std::nullopt, std::nullopt,
       "\u26a0\ufe0f  no extractor cycle recorded yet — daemon not started, or predates the "
       "heartbeat\n"},
      {0, 0, "last extractor cycle: 0s ago (healthy)\n"},
  };
  for (const Case& c : cases) {
    QueueStats s = counted();
    s.oldest_pending_secs = c.oldest;
    s.last_cycle_secs_ago = c.cycle;
    // With no failures set, the closing line is the same in every case, so only the middle lines
    // vary.
    EXPECT_EQ(extract_status_text(s, std::nullopt),
              std::string(kCounts) + c.lines + "no failing conversations.\n");
  }
}

TEST(ExtractStatusText, FailuresShowTheirFirstLineAndTheWarningComesLast) {
  QueueStats s = counted();
  // The first error has two lines, of which only "timeout" may appear. The second is empty, so its
  // line ends in a colon and a space.
  s.recent_failures = {{"gateway", "conv-2", 3, 75, "timeout\ncaused by: network down"},
                       {"import", "job:1", 1, 5, ""}};
  EXPECT_EQ(extract_status_text(s, "extraction model 'x' not found"),
            std::string(kCounts) +
                "last extractor cycle: 10s ago (healthy)\n"
                "failing conversations (newest first):\n"
                "  [gateway] conv-2 — 3 attempt(s), last 75s ago: timeout\n"
                "  [import] job:1 — 1 attempt(s), last 5s ago: \n"
                "\u26a0\ufe0f  extraction model 'x' not found\n");
}

TEST(ExtractStatusJson, SortedMembersAndWholeErrors) {
  // Default statistics show that absent values are written as null and not left out, and that no
  // failures gives an empty array.
  EXPECT_EQ(
      extract_status_json(QueueStats{}, std::nullopt),
      R"({"done":0,"extracting":0,"failed":0,"last_cycle_secs_ago":null,"model_warning":null,)"
      R"("oldest_pending_secs":null,"pending":0,"recent_failures":[],"skipped":0,)"
      R"("total_facts_written":0})"
      "\n");
  QueueStats s = counted();
  s.oldest_pending_secs = 7;
  s.recent_failures = {{"gateway", "conv-2", 3, 75, "timeout\ncaused by: \"net\""}};
  // In the raw strings the \n inside last_error is a backslash and an n, the JSON escape, so the
  // only real line feed is the final one. The second line of the error is kept, unlike in the text
  // form.
  EXPECT_EQ(extract_status_json(s, "model gone — fix it"),
            R"({"done":3,"extracting":2,"failed":4,"last_cycle_secs_ago":10,)"
            R"("model_warning":"model gone — fix it","oldest_pending_secs":7,"pending":1,)"
            R"("recent_failures":[{"age_secs":75,"attempts":3,"conversation_id":"conv-2",)"
            R"("last_error":"timeout\ncaused by: \"net\"","source":"gateway"}],"skipped":5,)"
            R"("total_facts_written":6})"
            "\n");
}

}  // namespace
}  // namespace orv::cli::mem
