// Linking new chunks to known entities, on a real memory.db.
#include "memory/entity_link.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"

namespace orv::memory::entities {
namespace {

using orv::testing::exec;
using orv::testing::texts;

// Robert Smith (1) with two seen aliases and one derived; Acme Corp (2);
// Bob Stone (3) known only through a derived alias.
constexpr const char* kEntitiesSql =
    "INSERT INTO memory_entities (id, canonical, kind) VALUES"
    " (1, 'Robert Smith', 'name'), (2, 'Acme Corp', 'org'), (3, 'Bob Stone', 'name');"
    "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES"
    " ('robert smith', 1, 'Robert Smith', 0), ('@rsmith', 1, '@rsmith', 0),"
    " ('smith', 1, 'smith', 1), ('acme corp', 2, 'Acme Corp', 0),"
    " ('bob stone', 3, 'Bob Stone', 1);";

class EntityLinkTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_, kEntitiesSql);
  }
  // Chunks c1..cN with these texts, in row-id order (row ids 1..N).
  void chunks(std::initializer_list<const char*> list) {
    int n = 0;
    for (const char* text : list) {
      ++n;
      auto done = db_->with([&](db::Connection& c) {
        return c.execute(
            "INSERT INTO memory_chunks (rowid, id, path, text, hash, model) VALUES (?1, ?2, 'p', "
            "?3, 'h', 'm')",
            std::int64_t{n}, "c" + std::to_string(n), std::string(text));
      });
      ASSERT_TRUE(done) << done.error().chain();
    }
  }
  std::vector<std::string> mentions() {
    return texts(*db_,
                 "SELECT chunk_id || '>' || entity_id FROM memory_entity_mentions ORDER BY 1");
  }
};

TEST_F(EntityLinkTest, LinksSeenAliasKeysOnly) {
  chunks({
      "Call with Robert Smith, then @rsmith again",  // two aliases of one entity: one row
      "Lunch with Robert Smith",                     // archived below
      "Contract with Acme Corp. signed",             // the trailing full stop goes
      "Drinks with Bob Stone",                       // only a derived alias names him
      "Nobody Known wrote",                          // no alias: no entity made
  });
  exec(*db_, "UPDATE memory_chunks SET archived = 1 WHERE id = 'c2'");

  auto linked = link_new_chunks(*db_, 0, 5000);
  ASSERT_TRUE(linked) << linked.error().chain();
  EXPECT_EQ(*linked, (LinkBatch{5, 2, 5}));
  EXPECT_EQ(mentions(), (std::vector<std::string>{"c1>1", "c3>2"}));
  EXPECT_EQ(orv::testing::one(*db_, "SELECT count(*) FROM memory_entities"), "3");

  // Linking again, or from a watermark past the end (the table was rebuilt),
  // reads every chunk again and adds nothing that exists.
  for (std::int64_t watermark : {0, 99}) {
    auto again = link_new_chunks(*db_, watermark, 5000);
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(*again, (LinkBatch{5, 0, 5})) << watermark;
  }
  EXPECT_EQ(mentions().size(), 2u);
}

TEST_F(EntityLinkTest, BatchesFollowTheWatermark) {
  auto empty = link_new_chunks(*db_, 7, 5000);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(*empty, (LinkBatch{0, 0, 0}));

  chunks({"ping @rsmith", "Archived Note here", "ping @rsmith too"});
  exec(*db_, "UPDATE memory_chunks SET archived = 1");
  auto archived = link_new_chunks(*db_, 0, 2);
  ASSERT_TRUE(archived);
  EXPECT_EQ(*archived, (LinkBatch{2, 0, 2}));  // archived rows move the watermark

  exec(*db_, "UPDATE memory_chunks SET archived = 0");
  auto rest = link_new_chunks(*db_, 2, 2);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (LinkBatch{1, 1, 3}));
  auto after = link_new_chunks(*db_, 3, 2);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (LinkBatch{0, 0, 3}));
  EXPECT_EQ(mentions(), (std::vector<std::string>{"c3>1"}));
}

TEST_F(EntityLinkTest, AFailingInsertLeavesNoneOfItsBatch) {
  chunks({"ping @rsmith", "Acme Corp hired @rsmith", "ping @rsmith again"});
  exec(*db_,
       "CREATE TRIGGER refuse_c2 BEFORE INSERT ON memory_entity_mentions"
       " WHEN NEW.chunk_id = 'c2' AND NEW.entity_id = 1 BEGIN SELECT RAISE(ABORT, 'mention "
       "refused'); END");

  auto failed = link_new_chunks(*db_, 0, 5000);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().chain().find("mention refused"), std::string::npos)
      << failed.error().chain();
  EXPECT_TRUE(mentions().empty());  // c1's and c2's earlier rows went with the batch

  exec(*db_, "DROP TRIGGER refuse_c2");
  auto again = link_new_chunks(*db_, 0, 5000);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(*again, (LinkBatch{3, 4, 3}));
  EXPECT_EQ(mentions(), (std::vector<std::string>{"c1>1", "c2>1", "c2>2", "c3>1"}));
}

TEST_F(EntityLinkTest, UnreadableRowsStillMoveTheWatermark) {
  // A batch made only of rows the reader skips must not hold linking at
  // that place for good.
  chunks({"Lunch with Robert Smith", "Call with Robert Smith", "Robert Smith again"});
  exec(*db_, "UPDATE memory_chunks SET text = X'FF00' WHERE id IN ('c1', 'c2')");
  auto first = link_new_chunks(*db_, 0, 2);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, (LinkBatch{2, 0, 2}));
  auto next = link_new_chunks(*db_, first->last_rowid, 2);
  ASSERT_TRUE(next) << next.error().chain();
  EXPECT_EQ(*next, (LinkBatch{1, 1, 3}));
  EXPECT_EQ(mentions(), (std::vector<std::string>{"c3>1"}));
}

TEST_F(EntityLinkTest, ChunkReaderSkipsRowsThatAreNotText) {
  chunks({"first", "second", "third"});
  exec(*db_, "UPDATE memory_chunks SET text = X'FF00' WHERE id = 'c2'");
  exec(*db_, "UPDATE memory_chunks SET archived = 1 WHERE id = 'c3'");
  auto rows = db_->with([](db::Connection& c) -> Result<std::vector<NewChunkRow>> {
    auto st = c.prepare("SELECT rowid, id, text, archived FROM memory_chunks ORDER BY rowid");
    if (!st) return fail(st.error());
    return read_new_chunks(*st);
  });
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(*rows, (std::vector<NewChunkRow>{{1, "c1", "first", false}, {3, "c3", "third", true}}));
}

}  // namespace
}  // namespace orv::memory::entities
