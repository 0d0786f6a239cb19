// `orv-core mem dedup` through the built binary on a real memory.db in a
// temporary project: the scan, the repair preview and apply, the listing and
// the clear, in text and JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/fact_group_store.h"
#include "support/fact_rows.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/vector_blob.h"

namespace orv {
namespace {

using testing::add_fact;
using testing::at_cosine;
using testing::axis;
using testing::exec;
using testing::in_project;
using testing::one;
using testing::run_orv;
using testing::RunResult;
using testing::TempDir;
using testing::texts;

class MemDedup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }

  RunResult dedup(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "dedup"});
    testing::RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    return run_orv(args, o);
  }

  // `loser` hidden behind `winner`, as reconciliation leaves a duplicate.
  void reconcile_duplicate(const std::string& winner, const std::string& loser) {
    db_->with([&](db::Connection& c) {
      ASSERT_TRUE(memory::fact_groups::record_supersession(c, winner, loser, "reconcile: duplicate"));
    });
  }
  std::string hidden(const std::string& id) {
    return one(*db_, "SELECT invalid_at IS NOT NULL FROM memory_chunks WHERE id = '" + id + "'");
  }

  TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(MemDedup, ScanGroupsNearDuplicatesAndClearUndoesIt) {
  const auto b = axis(0);
  add_fact(*db_, {.id = "a", .text = "Ada prefers green tea in the morning", .vec = at_cosine(b, 0.95)});
  add_fact(*db_, {.id = "b", .text = "Ada prefers green tea in the mornings", .vec = b});

  RunResult scan = dedup({"scan"});
  ASSERT_EQ(scan.code, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "dedup: 2 chunks \u2192 1 pairs \u2265 cosine, 1 passed overlap gate \u2192 1 group(s), 1 chunk(s) demoted "
            "(reversible: mem dedup clear); 0 value conflict(s) queued for review\n");
  RunResult json = dedup({"scan", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            R"({"chunks":2,"pairs_over_cosine":1,"pairs_passing_overlap":1,"groups":1,"demoted":1,)"
            R"("value_conflicts_queued":0,"skipped_ephemeral":0,"skipped_fixture":0,"skipped_scan_doc":0})"
            "\n");
  // Stricter gates find nothing.
  json = dedup({"scan", "--json", "--min-cosine", "0.99"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find(R"("pairs_over_cosine":0)"), std::string::npos) << json.out;

  dedup({"scan"});
  const std::string canonical = one(*db_, "SELECT group_id FROM memory_fact_groups WHERE is_canonical = 0");
  const std::string member = canonical == "a" ? "b" : "a";
  RunResult list = dedup({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "[2] canonical (web): " +
                          one(*db_, "SELECT text FROM memory_chunks WHERE id = '" + canonical + "'") +
                          "\n    \u21b3 demoted (web): " + member + "\n");

  RunResult clear = dedup({"clear"});
  ASSERT_EQ(clear.code, 0) << clear.err;
  EXPECT_EQ(clear.out, "cleared 2 fact-group row(s)\n");
  EXPECT_EQ(dedup({"list"}).out, "no fact groups \u2014 run `mem dedup scan`\n");
  EXPECT_EQ(dedup({"list", "--json"}).out, "{\"groups\":[]}\n");
  EXPECT_EQ(dedup({"clear", "--json"}).out, "{\"ok\":true,\"removed\":0}\n");
}

TEST_F(MemDedup, RepairPreviewsAppliesAndClearingTheNewCanonicalRestoresBoth) {
  add_fact(*db_, {.id = "thin", .text = "Ada drinks tea"});
  add_fact(*db_, {.id = "rich", .text = "Ada drinks genmaicha tea every single morning at seven"});
  reconcile_duplicate("thin", "rich");

  RunResult preview = dedup({"repair"});
  ASSERT_EQ(preview.code, 0) << preview.err;
  EXPECT_EQ(preview.out,
            "  restore: Ada drinks genmaicha tea every single morning at seven\n"
            "  hide   : Ada drinks tea\n\n"
            "1 pair(s) where the hidden fact says more than the one that survived it. Preview only \u2014 re-run "
            "with --apply.\n");
  RunResult json = dedup({"repair", "--json"});
  EXPECT_EQ(json.out,
            R"({"applied":false,"pairs":[{"hidden":"Ada drinks tea","restored":"Ada drinks genmaicha tea every )"
            R"(single morning at seven"}],"swapped":1})"
            "\n");
  EXPECT_EQ(hidden("rich"), "1");
  // A higher bar than the gain of 5 words: nothing qualifies.
  EXPECT_TRUE(dedup({"repair", "--min-gain", "6"}).out.starts_with("\n0 pair(s)"));

  RunResult applied = dedup({"repair", "--apply"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_TRUE(applied.out.ends_with("it. APPLIED.\n")) << applied.out;
  EXPECT_EQ(hidden("rich"), "0");
  EXPECT_EQ(hidden("thin"), "1");
  EXPECT_EQ(dedup({"list"}).out, "[2] canonical (web): Ada drinks genmaicha tea every single morning at seven\n"
                                 "    \u21b3 demoted (web): thin\n");

  // The canonical's id takes its whole group back: both facts live again.
  RunResult clear = dedup({"clear", "--chunk", "rich", "--json"});
  ASSERT_EQ(clear.code, 0) << clear.err;
  EXPECT_EQ(clear.out, "{\"ok\":true,\"removed\":2}\n");
  EXPECT_EQ(hidden("rich"), "0");
  EXPECT_EQ(hidden("thin"), "0");
}

TEST_F(MemDedup, AGroupWhoseCanonicalIsGoneListsAsGone) {
  add_fact(*db_, {.id = "m", .text = "Ada drinks tea"});
  exec(*db_,
       "INSERT INTO memory_fact_groups (chunk_id, group_id, is_canonical, superseded_by, reason) VALUES "
       "('gone', 'gone', 1, NULL, 'near_dup'), ('m', 'gone', 0, 'gone', 'near_dup')");
  RunResult list = dedup({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "[2] canonical (?): (chunk gone)\n    \u21b3 demoted (web): m\n");
}

}  // namespace
}  // namespace orv
