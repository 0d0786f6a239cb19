/*
 * Pins the exact wording of the answers to a classification run, a dry run and an undo. The
 * reports are filled in by hand and passed straight to the formatting functions, so no memory.db
 * is opened and a failure here points at the text or JSON alone.
 */
#include "cli/mem/classify_hidden.h"

#include <gtest/gtest.h>

#include "memory/hidden_classes.h"

namespace orv::cli::mem {
namespace {

using memory::fact_groups::ClassBackfillReport;

TEST(ClassifyHiddenAnswers, TextAndJsonOfARunAndADryRun) {
  // The 6 rows written are 2 + 1 + 3; the 4 notes without a group row are not part of that sum.
  const ClassBackfillReport run{.dry_run = false, .duplicate = 2, .replaced = 1, .wrong = 3, .no_group_row = 4,
                           .written = 6};
  EXPECT_EQ(classify_hidden_text(run),
            "classified hidden note(s) by class — duplicate 2, replaced 1, wrong 3 (stays hidden), no group row 4 "
            "(stays hidden)\n"
            "wrote 6 row(s); `invalid_at` untouched; undo with `orv-core mem classify-hidden --undo`\n");
  EXPECT_EQ(classify_hidden_json(run),
            R"({"dry_run":false,"duplicate":2,"replaced":1,"wrong":3,"no_group_row":4,"written":6})"
            "\n");

  // A dry run loses the "wrote" line in text, but its JSON keeps "written" at 0, so both modes
  // have the same members.
  const ClassBackfillReport dry{.dry_run = true, .duplicate = 1, .replaced = 0, .wrong = 0, .no_group_row = 0,
                           .written = 0};
  EXPECT_EQ(classify_hidden_text(dry),
            "dry run: hidden note(s) by class — duplicate 1, replaced 0, wrong 0 (stays hidden), no group row 0 "
            "(stays hidden)\n");
  EXPECT_EQ(classify_hidden_json(dry),
            R"({"dry_run":true,"duplicate":1,"replaced":0,"wrong":0,"no_group_row":0,"written":0})"
            "\n");
}

TEST(ClassifyHiddenAnswers, UndoTextAndJson) {
  EXPECT_EQ(classify_undo_text(5), "cleared the class and date on 5 note(s) this command had written; nothing else changed\n");
  // Clearing nothing still answers with ok true.
  EXPECT_EQ(classify_undo_json(0), R"({"cleared":0,"ok":true,"undo":true})"
                                   "\n");
}

}  // namespace
}  // namespace orv::cli::mem
