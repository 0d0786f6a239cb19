// Routing cards stored by a child killed with SIGKILL at seeded random
// points: every document then holds its old card or its new one whole (the
// card text, its vector, its question keys with their full-text mirror rows
// and its card_state together), never a mix, and a fresh run stores every
// new card.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/library_cards.h"
#include "support/kill_child.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using orv::testing::copy_db;

namespace fs = std::filesystem;

constexpr int kSources = 20;
constexpr int kKills = 20;

// One line per document: its card text, vector, keys, mirror rows and state.
std::vector<std::string> card_states(const fs::path& file) {
  auto db = db::Database::new_memory(file.string());
  EXPECT_TRUE(db) << db.error().chain();
  if (!db) return {};
  return testing::texts(
      **db,
      "SELECT s.source_key || '|' || COALESCE(c.text, '-') || '|' || COALESCE(hex(e.embedding), "
      "'-') || '|' || "
      "(SELECT COALESCE(group_concat(k.text, ','), '-') FROM (SELECT text FROM memory_chunk_keys "
      "WHERE chunk_id = "
      "c.id ORDER BY id) k) || '|' || (SELECT COUNT(*) FROM memory_key_fts f WHERE f.chunk_id = "
      "c.id) || '|' || "
      "COALESCE(s.card_state, '-') FROM memory_sources s LEFT JOIN memory_chunks c ON c.id = "
      "'card:' || "
      "s.source_key LEFT JOIN memory_embeddings e ON e.chunk_id = c.id ORDER BY s.id");
}

class CardKill : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORT_DYLIB_PATH", nullptr);
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    auto db = db::Database::new_memory(pristine().string());
    ASSERT_TRUE(db) << db.error().chain();
    for (int n = 0; n < kSources; ++n) {
      const std::string key = fmt::format("scan:/docs/doc{}.md", n);
      testing::exec(
          **db,
          fmt::format("INSERT INTO memory_sources (id, source_key, kind, display_name) VALUES "
                      "({}, '{}', 'md', 'doc{}.md');"
                      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, "
                      "model, scope) VALUES ('body{}', '{}', 1, 1, 'body', 'h', 'm', 'doc:body')",
                      n + 1, key, n, n, key));
      memory::cards::CardWrite old{
          .source_key = key,
          .text = fmt::format("old card {}", n),
          .embedding = std::vector<float>(384, 0.25f),
          .questions = {"old question 0?", "old question 1?", "old question 2?"},
          .question_vectors = std::vector<std::vector<float>>(3, std::vector<float>(384, 1))};
      ASSERT_TRUE(memory::cards::commit_card(**db, old));
    }
  }

  fs::path pristine() const { return tmp_.path() / "pristine.db"; }
  fs::path work() const { return tmp_.path() / "memory.db"; }
  Result<process::Child> start() {
    return testing::start_announced({ORV_CARD_CHILD_BIN, work().string()});
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
};

TEST_F(CardKill, AKilledCardStoreLeavesTheOldCardOrTheNewOne) {
  const auto before = card_states(pristine());
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kSources));
  copy_db(pristine(), work());
  const auto run = testing::run_to_end(start());
  ASSERT_TRUE(run.out);
  EXPECT_EQ(*run.out, fmt::format("stored {}\n", kSources));
  const auto after = card_states(work());
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t n = 0; n < after.size(); ++n) {
    ASSERT_NE(after[n], before[n]);
    EXPECT_NE(after[n].find("|12|carded"), std::string::npos) << after[n];
  }

  testing::KillDelays delays(run.took, 20260415u);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    copy_db(pristine(), work());
    auto child = start();
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    auto killed = delays.kill(*child, &err);
    ASSERT_TRUE(killed) << killed.error().chain();

    const auto cut = card_states(work());
    ASSERT_EQ(cut.size(), before.size());
    for (std::size_t n = 0; n < cut.size(); ++n)
      EXPECT_TRUE(cut[n] == before[n] || cut[n] == after[n]) << "half a card: " << cut[n] << "\n"
                                                             << err;

    const auto rerun = testing::run_to_end(start());
    ASSERT_TRUE(rerun.out) << "the run after the kill";
    EXPECT_EQ(card_states(work()), after);
    if (HasFailure()) break;
  }
  // The delays span a whole run, so most kills cut one.
  EXPECT_GE(delays.interrupted(), 5);
}

}  // namespace
}  // namespace orv
