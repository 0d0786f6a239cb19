// `mem reembed` on real memory.db files with a stand-in embedder: the
// dry-run preview, the pass chosen among the flags, and the probe that
// decides whether a drained swap counts as complete.
#include "cli/mem/reembed.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/mem/header_cleanup.h"
#include "memory/embeddings.h"
#include "memory/reembed.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::cli::mem {
namespace {

using orv::testing::exec;
using orv::testing::one;

// Runs the command on a real memory.db with an embedder that gives every text the same four-float
// vector and calls itself model-new. The tests insert chunks marked 'old' through the fixture,
// call run with the wanted flags, and compare the captured lines, the error chain and the stored
// rows. The fixture supplies the pass options and a scripted probe, so no embedding runtime is
// needed. Each run clears the output buffer, while the probe counter keeps adding up over a test.
memory::sync::Embedder fake_embedder() {
  memory::sync::Embedder e;
  e.usable = [] { return true; };
  const auto embed = [](std::span<const std::string> texts) -> Result<memory::sync::Vectors> {
    return memory::sync::Vectors(texts.size(), std::vector<float>{1, 0, 0, 0});
  };
  e.embed_documents = embed;
  e.embed_queries = embed;
  e.model_name = [] { return std::string("model-new"); };
  e.max_chunk_chars = [] { return std::size_t{600}; };
  return e;
}

class ReembedCommand : public orv::testing::MemoryDbTest {
 protected:
  // A fatal assertion in the base SetUp only leaves that function; the wrapper makes this one stop
  // as well instead of going on with a half-built fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    pass_.print = [](const std::string&) {};
    pass_.checkpoint = [] {};
  }
  void chunk(int i, const std::string& text) {
    auto n = db_->with([&](db::Connection& c) {
      return c.execute("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES (?1, 'memory/a.md', ?2, 'h', 'old')",
                       "c" + std::to_string(i), text);
    });
    ASSERT_TRUE(n) << n.error().chain();
    // The vector shares the id of its chunk and carries the name 'old', which a swap has to
    // replace.
    exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('c" + std::to_string(i) +
                   "', X'0000803F', 'old')");
  }
  Status run(const ReembedRequest& r, double cosine = 1.0, bool probe_fails = false) {
    // The probe captures this call's arguments by reference and the seams point at pass_, so they
    // are valid only until run returns.
    ReembedSeams seams{.pass = &pass_, .probe = [&]() -> Result<memory::embeddings::SwapProbe> {
                         // Counted before the failure branch, so a failing probe counts as a call
                         // too.
                         ++probes_;
                         if (probe_fails) return fail("no runtime");
                         return memory::embeddings::SwapProbe{.similarity = cosine};
                       }};
    out_.str("");
    return reembed(dir_.path() / "memory.db", r, out_, seams);
  }

  memory::reembed::PassOptions pass_{fake_embedder()};
  std::ostringstream out_;
  int probes_ = 0;
};

TEST_F(ReembedCommand, DryRunCountsAndSamplesWithoutWriting) {
  for (int i = 0; i < 12; ++i) chunk(i, "- [DONE] shipped change " + std::to_string(i));
  chunk(20, "- [FOO] unknown tag stays");  // selected, stripped to itself
  chunk(21, "plain fact outside the selection");
  auto preview = header_cleanup_preview(*db_, 10);
  ASSERT_TRUE(preview) << preview.error().chain();
  // Of the 14 chunks, the 12 with [DONE] change, the [FOO] one is selected but stays as it is, and
  // the plain fact appears in neither count.
  EXPECT_EQ(preview->would_change, 12u);
  EXPECT_EQ(preview->unchanged, 1u);
  ASSERT_EQ(preview->samples.size(), 10u);
  EXPECT_EQ(preview->samples[0], (CleanupSample{"- [DONE] shipped change 0", "shipped change 0"}));

  ASSERT_TRUE(run({.dry_run = true}));
  const std::string out = out_.str();
  EXPECT_TRUE(out.starts_with("[reembed] dry run: 12 row(s) would be stripped+re-embedded, 1 candidate(s) are no-ops.\n"
                              "  BEFORE - [DONE] shipped change 0\n  AFTER  shipped change 0\n"))
      << out;
  // One summary line plus a BEFORE and an AFTER line for each of 10 samples: 1 + 10 * 2 = 21.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 21);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks WHERE legacy_text IS NOT NULL"), "0");
}

TEST_F(ReembedCommand, PreviewTextsAreOneLineAndCutAt160Characters) {
  // Every line break character becomes its own blank, so "\r\n" leaves two.
  EXPECT_EQ(preview_text("a\nb\r\nc"), "a b  c");
  const std::string at_limit(160, 'x');
  EXPECT_EQ(preview_text(at_limit), at_limit);
  EXPECT_EQ(preview_text(at_limit + "é"), at_limit + "…");
  // "é" takes two bytes in UTF-8. The text has 161 characters, so the cut keeps 159 + 1 of them; a
  // cut at 160 bytes would split the first "é".
  EXPECT_EQ(preview_text(std::string(159, 'x') + "éé"), std::string(159, 'x') + "é…");
}

TEST_F(ReembedCommand, SwapWinsOverRevertAndTheProbeGatesCompletion) {
  chunk(1, "fact one");
  // Both flags are set: the swap lines in the output show that revert did not run.
  auto swapped = run({.revert = true, .swap_model = true});
  ASSERT_TRUE(swapped) << swapped.error().chain();
  EXPECT_EQ(out_.str(),
            "[reembed] swap-model → 'model-new': 1 chunk vector(s) + 0 key vector(s) migrated, 0 remaining.\n"
            "[reembed] verbatim-key probe cosine=1.0000\n"
            "[reembed] vault fully on 'model-new' — restart the daemon so search adopts it.\n");
  EXPECT_EQ(one(*db_, "SELECT model FROM memory_embeddings"), "model-new");

  // At the floor the swap is complete; below it, or without a probe, it is not.
  EXPECT_TRUE(run({.swap_model = true}, 0.95));
  // The first run already moved the only chunk, so the later runs have nothing left to migrate and
  // still reach the probe.
  auto low = run({.swap_model = true}, 0.9499);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().chain(),
            "swap drained but probe failed (cosine=0.9499, need ≥ 0.95). Not treating as complete — check "
            "ORT/model cache, then rerun.");
  auto failed = run({.swap_model = true}, 1.0, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "swap drained but probe embed failed: no runtime. Not persisting.");
}

TEST_F(ReembedCommand, ASwapThatLeavesRowsAsksForARerunAndSkipsTheProbe) {
  for (int i = 0; i < 17; ++i) chunk(i, "fact " + std::to_string(i));
  // One batch of 16 over 17 chunks leaves exactly one row, which is enough to end in the rerun
  // line.
  auto partial = run({.batch_size = 16, .batches = 1, .swap_model = true});
  ASSERT_TRUE(partial) << partial.error().chain();
  EXPECT_EQ(out_.str(),
            "[reembed] swap-model → 'model-new': 16 chunk vector(s) + 0 key vector(s) migrated, 1 remaining.\n"
            "[reembed] rerun `mem reembed --swap-model` to continue (resumable).\n");
  EXPECT_EQ(probes_, 0);
}

TEST_F(ReembedCommand, RevertAndCleanUpReportTheirCounts) {
  chunk(1, "- [DONE] shipped it");
  chunk(2, "- [DONE] shipped that");
  // One batch at the default size of 256 covers both rows. This run also fills legacy_text, which
  // the revert below restores from.
  ASSERT_TRUE(run({.batches = 1}));
  EXPECT_EQ(out_.str(), "[reembed] done — 2 scanned, 2 stripped+re-embedded, 0 no-ops, 0 remaining.\n");
  ASSERT_TRUE(run({.dry_run = true, .revert = true}));
  EXPECT_EQ(out_.str(), "[reembed] revert complete — 2 row(s) restored from legacy_text, shadow column cleared.\n");
  EXPECT_EQ(one(*db_, "SELECT text FROM memory_chunks WHERE id = 'c1'"), "- [DONE] shipped it");
}

}  // namespace
}  // namespace orv::cli::mem
