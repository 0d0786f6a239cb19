// Bulk vector passes killed with SIGKILL at seeded random points. After each
// kill of a re-embedding pass no chunk has lost its original text and every
// rewritten chunk carries the vector of its new text; after each kill of a
// model swap every vector is wholly the old one or the new one of its text.
// Either way the next pass takes over the lock the dead one left and runs
// to completion.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "db/database.h"
#include "memory/bullet_tags.h"
#include "memory/keygen.h"
#include "support/kill_child.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 800;  // 40 batches of selected rows

// The child's vectors (tests/programs/reembed_child.cpp), as stored.
std::string child_vector_hex(const std::string& text) {
  std::vector<float> v(8, 0.0f);
  for (std::size_t i = 0; i < text.size(); ++i) v[i % 8] += static_cast<unsigned char>(text[i]);
  std::string out;
  for (unsigned char b : memory::keygen::vector_blob(v)) out += fmt::format("{:02X}", b);
  return out;
}

// Chunk i's text: most in the old tagged format, some the strip leaves as
// they are, some outside the selection.
std::string original(int i) {
  switch (i % 5) {
    case 0:
      return fmt::format("- [FOO] unknown tag {} stays", i);
    case 1:
      return fmt::format("fact {} not in the old format", i);
    default:
      return fmt::format("- scope:work | [DONE] shipped change {} with some words", i);
  }
}

std::string key_text(int i) { return fmt::format("what shipped in change {}?", i); }

class ReembedKill : public ::testing::Test {
 protected:
  fs::path db_path() const { return tmp.path() / "memory.db"; }

  void fresh_vault() {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path().string() + suffix);
    auto db = db::Database::new_memory(db_path().string());
    ASSERT_TRUE(db) << db.error().chain();
    auto filled = (*db)->with([](db::Connection& c) -> Status {
      if (auto k = memory::keygen::ensure_key_tables(c); !k) return k;
      if (auto b = c.execute_batch("BEGIN"); !b) return b;
      for (int i = 0; i < kChunks; ++i) {
        auto n = c.execute(
            "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES (?1, 'memory/a.md', "
            "?2, 'h', 'old')",
            fmt::format("c{:05}", i), original(i));
        if (!n) return fail(n.error());
        auto v = c.execute(
            "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, X'00', 'old')",
            fmt::format("c{:05}", i));
        if (!v) return fail(v.error());
        if (i % 2 == 0) {
          auto k = c.execute(
              "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) "
              "VALUES (?1 || '#q0', ?1, 'question', ?2, X'00', 'old')",
              fmt::format("c{:05}", i), key_text(i));
          if (!k) return fail(k.error());
        }
      }
      return c.execute_batch("COMMIT");
    });
    ASSERT_TRUE(filled) << filled.error().chain();
  }

  Result<process::Child> start_pass() {
    return testing::start_announced({ORV_REEMBED_CHILD_BIN, db_path().string(), mode});
  }

  // Runs a pass to its end; answers how long it took.
  Clock::duration complete() {
    const auto run = testing::run_to_end(start_pass());
    if (run.out) {
      EXPECT_EQ(run.out->substr(run.out->find(' ') + 1), "0\n");  // nothing remaining
    }
    return run.took;
  }

  // Every chunk holds its original text in `text` (not yet processed, or
  // left as it was) or in `legacy_text` (rewritten), and a rewritten chunk
  // has its stripped text and the vector of it.
  void expect_nothing_lost(bool finished) {
    auto db = testing::open_core(db_path());
    const auto rows = testing::texts(
        *db,
        "SELECT c.id || char(31) || c.text || char(31) || ifnull(c.legacy_text, char(30)) || "
        "char(31) || "
        "e.model || char(31) || hex(e.embedding) FROM memory_chunks c JOIN memory_embeddings e "
        "ON e.chunk_id = c.id ORDER BY c.rowid");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kChunks));
    for (int i = 0; i < kChunks; ++i) {
      std::vector<std::string> f;
      std::size_t at = 0;
      for (std::size_t next; (next = rows[i].find('\x1f', at)) != std::string::npos; at = next + 1)
        f.push_back(rows[i].substr(at, next - at));
      f.push_back(rows[i].substr(at));
      ASSERT_EQ(f.size(), 5u) << rows[i];
      const std::string& text = f[1];
      const std::string& legacy = f[2];
      const std::string orig = original(i);
      const std::string stripped = memory::strip_bullet_tags(orig);
      const bool selected = i % 5 != 1;
      if (legacy == "\x1e") {
        EXPECT_FALSE(finished && selected) << f[0] << " was never processed";
        EXPECT_EQ(text, orig) << f[0];
        EXPECT_EQ(f[3], "old") << f[0];
      } else if (legacy == text) {
        EXPECT_EQ(text, orig) << f[0];
        EXPECT_EQ(stripped, orig) << f[0];
        EXPECT_EQ(f[3], "old") << f[0];
      } else {
        EXPECT_EQ(legacy, orig) << f[0];
        EXPECT_EQ(text, stripped) << f[0];
        EXPECT_EQ(f[3], "kill-test") << f[0];
        EXPECT_EQ(f[4], child_vector_hex(stripped)) << f[0];
      }
    }
  }

  // Every chunk and key vector is the old one, or the new one of its own
  // text; once finished, none is old.
  void expect_whole_vectors(bool finished) {
    auto db = testing::open_core(db_path());
    for (const char* sql : {"SELECT c.text || char(31) || e.model || char(31) || hex(e.embedding) "
                            "FROM memory_chunks c "
                            "JOIN memory_embeddings e ON e.chunk_id = c.id",
                            "SELECT text || char(31) || model || char(31) || hex(embedding) FROM "
                            "memory_chunk_keys"}) {
      for (const std::string& row : testing::texts(*db, sql)) {
        const std::size_t a = row.find('\x1f'), b = row.rfind('\x1f');
        const std::string text = row.substr(0, a), model = row.substr(a + 1, b - a - 1),
                          vector = row.substr(b + 1);
        if (model == "old") {
          EXPECT_FALSE(finished) << text << " was never migrated";
          EXPECT_EQ(vector, "00") << text;
        } else {
          EXPECT_EQ(model, "kill-test") << text;
          EXPECT_EQ(vector, child_vector_hex(text)) << text;
        }
      }
    }
  }

  // Kills a pass at `rounds` random points within a whole pass's length
  // and checks the vault after each kill and after the rerun.
  void kill_rounds(int rounds, std::uint32_t seed,
                   const std::function<void(bool finished)>& check) {
    ASSERT_NO_FATAL_FAILURE(fresh_vault());
    const auto span = complete();
    check(true);
    testing::KillDelays delays(span, seed);
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_NO_FATAL_FAILURE(fresh_vault());
      auto child = start_pass();
      ASSERT_TRUE(child) << child.error().chain();
      auto killed = delays.kill(*child);
      ASSERT_TRUE(killed) << killed.error().chain();
      check(false);
      complete();
      check(true);
      if (HasFailure()) break;
    }
    // The delays span a whole pass, so most kills land inside one.
    EXPECT_GE(delays.interrupted(), rounds / 2);
  }

  std::string mode = "reembed";
  testing::TempDir tmp;
};

TEST_F(ReembedKill, EveryKillOfAReembeddingLosesNoTextAndTheRerunCompletes) {
  kill_rounds(20, 20261219, [this](bool finished) { expect_nothing_lost(finished); });
}

TEST_F(ReembedKill, EveryKillOfASwapLeavesWholeVectorsAndTheRerunDrains) {
  mode = "swap";
  kill_rounds(10, 4242, [this](bool finished) { expect_whole_vectors(finished); });
}

}  // namespace
}  // namespace orv
