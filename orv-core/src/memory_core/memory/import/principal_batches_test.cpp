// Principal fact batches on a real memory.db and workspace folder: the
// bullet rules, merging with the file's bullets, replacing and removing a
// source, deleting a member, and two processes writing one principal.
#include "memory/import/principal_batches.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fork_children.h"
#include "support/principal_store_fixture.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::memory::import::principal {
namespace {
namespace fs = std::filesystem;
using namespace principal::testing;

// Checks how facts become bullets and how those bullets reach the file, its chunks and
// sources.json. The first test runs fact_line over a table. The fixture's apply then wraps
// apply_facts for the tests that write, replace, refuse and delete, and these read the file, the
// database and the index back. Steps within a test build on each other, since a later batch merges
// with what an earlier one left on disk. The last test calls apply_facts directly from two child
// processes.
TEST(PrincipalBatches, FactLines) {
  // 999 one-byte letters and a two-byte é make 1000 characters but 1001 bytes, so a limit counted
  // in bytes would split the é. The four letters of "tail" fall past the limit.
  const std::string long_fact =
      std::string(999, 'a') + "\xC3\xA9" + "tail";  // the 1000th character is é
  // A refused tag costs only the tag: 21 letters, lower case, a digit or a hyphen all leave the
  // plain line. A pipe becomes a slash before "scope:work" but stays before "not meta", which does
  // not look like a meta field.
  const struct {
    Fact fact;
    std::optional<std::string> line;
  } cases[] = {
      {{"likes tea", std::nullopt}, "- likes tea"},
      {{"likes tea", "PREF"}, "- [PREF] likes tea"},
      {{"likes tea", "  MY_TAG "}, "- [MY_TAG] likes tea"},
      {{"likes tea", std::string(20, 'A')}, "- [" + std::string(20, 'A') + "] likes tea"},
      {{"likes tea", std::string(21, 'A')}, "- likes tea"},
      {{"likes tea", "pref"}, "- likes tea"},
      {{"likes tea", "PREF2"}, "- likes tea"},
      {{"likes tea", "PRE-F"}, "- likes tea"},
      {{"likes tea", ""}, "- likes tea"},
      {{"- - likes tea", std::nullopt}, "- likes tea"},
      {{"  line one\n\tline\u00a0two  ", std::nullopt}, "- line one line two"},
      {{long_fact, std::nullopt}, "- " + std::string(999, 'a') + "\xC3\xA9"},
      {{"tea | scope:work", std::nullopt}, "- tea / scope:work"},
      {{"tea | not meta", std::nullopt}, "- tea | not meta"},
      {{"a <!-- note --> b", std::nullopt}, "- a b"},
      {{" \n\t ", "PREF"}, std::nullopt},
      {{"<!-- only a comment -->", std::nullopt}, std::nullopt},
      // White space is joined before the markers go: a lone "-" stays.
      {{"- ", std::nullopt}, "- -"},
  };
  for (const auto& c : cases) EXPECT_EQ(fact_line(c.fact), c.line) << c.fact.text.substr(0, 40);
}

// Adds a short form of apply_facts to the shared store fixture, with the expected path and header
// for seed:alpha. It writes as the acme member by default, so a test names a principal only when
// it wants the brand.
class PrincipalBatchTest : public PrincipalStoreTest {
 protected:
  Result<ApplyOutcome> apply(const std::string& source, std::vector<Fact> facts,
                             bool replace = false,
                             const WritablePrincipal& who = WritablePrincipal::member_of("acme",
                                                                                         kMember)) {
    return apply_facts(*db_, root_, who, ApplyRequest{who.id, source, replace, std::move(facts)},
                       seams_);
  }
  const std::string rel_ = kMemberFolder + "/" + source_file_name("seed:alpha");
  // Holds the source's kind, seed, and not its full key, so the same header also fits the file of
  // seed:other.
  const std::string header_ =
      "## Imported memory (member:acme:" + kMember + ", seed, import:hub)\n\n";
};

TEST_F(PrincipalBatchTest, MergesWithTheFilesBulletsWithoutRepeats) {
  auto first =
      apply("seed:alpha",
            {{"likes tea", std::nullopt}, {"likes tea", std::nullopt}, {"owns a bike", "PREF"}});
  ASSERT_TRUE(first) << first.error().chain();
  // Three facts go in and the second "likes tea" is dropped, which leaves 2 lines.
  EXPECT_EQ(first->written, 2u);
  EXPECT_EQ(first->replaced, 0);
  EXPECT_GE(first->chunks_indexed, 1u);
  EXPECT_EQ(file(rel_), header_ + "- likes tea\n- [PREF] owns a bike\n");
  // The chunks must carry both the member's id and the relative path, because replacing counts
  // them by both and deletion goes by id.
  EXPECT_EQ(count("principal_id = '" + kMemberId + "' AND path = '" + rel_ + "'"),
            std::to_string(first->chunks_indexed));

  // Lines other than bullets are not carried over; an existing bullet adds
  // nothing; the same text under another tag is another line.
  { std::ofstream(root_ / rel_, std::ios::app) << "stray note\n\n"; }
  // The double space in "likes  tea" shrinks to one and matches the old bullet, and the empty fact
  // gives no line, so 1 of the 3 facts is written.
  auto second = apply("seed:alpha",
                      {{"likes  tea", std::nullopt}, {"likes tea", "PREF"}, {"", std::nullopt}});
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->written, 1u);
  EXPECT_EQ(file(rel_), header_ + "- likes tea\n- [PREF] owns a bike\n- [PREF] likes tea\n");

  // Facts that all come to nothing rewrite the bullets under a fresh header.
  { std::ofstream(root_ / rel_) << "# old header\n- likes tea\nnot a bullet\n"; }
  // The stream above opens without app and so overwrites the file. One bullet is there before and
  // after the batch, hence written is 1 - 1 = 0.
  auto empty = apply("seed:alpha", {{"  ", std::nullopt}});
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(empty->written, 0u);
  EXPECT_EQ(file(rel_), header_ + "- likes tea\n");
}

TEST_F(PrincipalBatchTest, ReplacingWithNothingRemovesFileChunksAndEntry) {
  ASSERT_TRUE(apply("seed:alpha", {{"likes tea", std::nullopt}, {"owns a bike", std::nullopt}}));
  ASSERT_TRUE(apply("seed:other", {{"keeps bees", std::nullopt}}));
  // Kept from before the replacement to compare with the outcome, so the test does not depend on
  // how the text is split into chunks.
  const std::string before = count("path = '" + rel_ + "'");
  ASSERT_NE(before, "0");

  auto replaced = apply("seed:alpha", {}, true);
  ASSERT_TRUE(replaced) << replaced.error().chain();
  // No line was there and none was added, so written is 0; chunks_indexed keeps its 0 because the
  // removing branch does not set it.
  EXPECT_EQ(*replaced, (ApplyOutcome{0, std::stoll(before), 0}));
  EXPECT_FALSE(exists(rel_));
  EXPECT_EQ(count("path = '" + rel_ + "'"), "0");
  auto listed = load_sources(root_, kMemberId);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->contains("seed:other"));

  // Replacing with facts starts from the batch alone.
  ASSERT_TRUE(apply("seed:other", {{"keeps wasps", std::nullopt}}, true));
  EXPECT_EQ(file(kMemberFolder + "/" + source_file_name("seed:other")),
            header_ + "- keeps wasps\n");

  // A file without any bullet is removed by a batch that leaves nothing.
  { std::ofstream(root_ / rel_) << "no bullets here\n"; }
  auto none = apply("seed:alpha", {});
  ASSERT_TRUE(none) << none.error().chain();
  // A file was removed, yet replaced is 0, since only a batch with replace_source counts the old
  // chunks.
  EXPECT_EQ(*none, (ApplyOutcome{0, 0, 0}));
  EXPECT_FALSE(exists(rel_));
}

TEST_F(PrincipalBatchTest, RefusesBadSourcesBeforeTouchingAnything) {
  auto got = apply("diary:monday", {{"likes tea", std::nullopt}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "source \"diary:monday\" must be seed:<…>, turn:<…> or knowledge:<…>");
  // Not even the top folder may exist, which shows that the refusal came before anything was
  // created on disk.
  EXPECT_FALSE(exists("memory"));
}

TEST_F(PrincipalBatchTest, DeleteMemberRemovesEverythingItHolds) {
  const auto member = WritablePrincipal::member_of("acme", kMember);
  // Never written: nothing to count, nothing to remove.
  auto nothing = delete_member(*db_, root_, member, seams_);
  ASSERT_TRUE(nothing) << nothing.error().chain();
  EXPECT_EQ(*nothing, 0);

  ASSERT_TRUE(apply("seed:alpha", {{"likes tea", std::nullopt}, {"owns a bike", std::nullopt}}));
  ASSERT_TRUE(apply("turn:1", {{"keeps bees", std::nullopt}}));
  // The brand of the same hub gets the same source key, so a deletion that went by hub or by
  // source would remove too much.
  ASSERT_TRUE(apply("seed:alpha", {{"brand fact", std::nullopt}}, false,
                    WritablePrincipal::brand_of("acme")));
  const std::string held = count("principal_id = '" + kMemberId + "'");
  ASSERT_NE(held, "0");
  ASSERT_NE(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_files WHERE path LIKE '" +
                                        kMemberFolder + "/%'"),
            "0");

  auto deleted = delete_member(*db_, root_, member, seams_);
  ASSERT_TRUE(deleted) << deleted.error().chain();
  // The answer covers the chunks of both seed:alpha and turn:1, as they were before the deletion.
  EXPECT_EQ(std::to_string(*deleted), held);
  EXPECT_FALSE(exists(kMemberFolder));
  EXPECT_EQ(count("principal_id = '" + kMemberId + "'"), "0");
  EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM memory_files WHERE path LIKE '" +
                                        kMemberFolder + "/%'"),
            "0");
  // The hub's brand is untouched.
  EXPECT_NE(count("principal_id = '" + kBrandId + "'"), "0");
  EXPECT_TRUE(exists(kBrandFolder + "/sources.json"));

  auto brand = delete_member(*db_, root_, WritablePrincipal::brand_of("acme"), seams_);
  ASSERT_FALSE(brand);
  EXPECT_EQ(brand.error().message(),
            "principal-delete only deletes a member principal (principal:member:<hub>:<m_…>), not "
            "\"principal:hub:acme:brand\"");
  EXPECT_TRUE(exists(kBrandFolder));
}

// Two processes apply batches for different sources of one principal at
// once; every source must end up named in sources.json.
TEST_F(PrincipalBatchTest, ConcurrentBatchesKeepEverySourcesEntry) {
  // The side letter is part of the source, so seed:a0 to seed:a49 and seed:b0 to seed:b49 make 100
  // different keys. Each batch rewrites the one sources.json, and without the lock a process could
  // write back a list that lacks the other's newest entry.
  constexpr int kBatches = 50;
  const fs::path db_path = dir_.path() / "memory.db";
  const auto who = WritablePrincipal::member_of("acme", kMember);
  std::vector<pid_t> pids;
  for (const std::string side : {"a", "b"}) {
    pids.push_back(orv::testing::fork_child([&] {
      // Each child opens its own database handle and does not use the fixture's db_ across the
      // fork.
      auto db = db::Database::new_memory(db_path.string());
      // _exit ends the child without running exit handlers or destructors copied from the parent.
      // Status 2 means the database did not open, 1 that a batch failed.
      if (!db) ::_exit(2);
      for (int i = 0; i < kBatches; ++i) {
        const std::string source = "seed:" + side + std::to_string(i);
        auto done = apply_facts(
            **db, root_, who,
            ApplyRequest{who.id, source, false, {{"fact " + source, std::nullopt}}}, seams_);
        if (!done) ::_exit(1);
      }
    }));
  }
  // Stops the test if a child failed, as the list would then be short for a reason other than a
  // lost entry.
  ASSERT_NO_FATAL_FAILURE(orv::testing::wait_all(pids));
  auto listed = load_sources(root_, kMemberId);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(listed->size(), 2u * kBatches);
  for (const std::string side : {"a", "b"}) {
    for (int i = 0; i < kBatches; ++i)
      EXPECT_TRUE(listed->contains("seed:" + side + std::to_string(i))) << side << i;
  }
}

}  // namespace
}  // namespace orv::memory::import::principal
