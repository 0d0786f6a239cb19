// The entity scan killed with SIGKILL at seeded random points while it
// rebuilds the entity layer of a memory.db of 2,000 chunks whose texts
// changed since the last scan (some entities stay, some are new, some
// vanish). After every kill the entity tables hold the old layer or the
// new one, never a mix, and the next scan ends with the layer of a scan
// that was never cut.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/entity_scan.h"
#include "support/kill_child.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using orv::testing::copy_db;

namespace fs = std::filesystem;

constexpr int kChunks = 2000;
constexpr int kKills = 16;

// A capitalised word of letters only, unique per (lead, n).
std::string word(char lead, int n) {
  std::string out(1, lead);
  out += 'a';
  do {
    out += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return out;
}

std::string person(int n) { return word('P', n) + " " + word('S', n); }

// Chunk i before and after the change: two people, an organisation and a
// handle each, drawn so that every name is written in at least two chunks.
// The second generation shifts every draw, so some entities are found
// again, some are new and some are gone.
std::string text(int i, int generation) {
  const int shift = generation * 150;
  return fmt::format("{} met {} at {} Labs, cc @h{}", person((i + shift) % 600),
                     person((i * 7 + shift) % 600), word('O', (i + shift) % 120),
                     word('x', (i + shift) % 300));
}

Status fill(db::Connection& c, int generation) {
  if (auto b = c.execute_batch("BEGIN"); !b) return b;
  for (int i = 0; i < kChunks; ++i) {
    auto n = c.execute(
        "INSERT OR REPLACE INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
        "VALUES (?1, 'memory/people.md', ?2, ?2, ?3, 'h', 'm')",
        fmt::format("c{}", i), i, text(i, generation));
    if (!n) return fail(n.error());
  }
  return c.execute_batch("COMMIT");
}

// The entity layer, row by row.
std::vector<std::string> layer(const fs::path& file) {
  auto db = testing::open_core(file);
  std::vector<std::string> rows;
  for (const char* sql :
       {"SELECT 'entity ' || id || '|' || canonical || '|' || kind FROM memory_entities ORDER BY "
        "id",
        "SELECT 'alias ' || alias_key || '|' || entity_id || '|' || display || '|' || derived FROM "
        "memory_entity_aliases ORDER BY alias_key",
        "SELECT 'mention ' || chunk_id || '|' || entity_id FROM memory_entity_mentions ORDER BY "
        "chunk_id, entity_id"})
    for (auto& row : testing::texts(*db, sql)) rows.push_back(std::move(row));
  return rows;
}

class EntityScanKill : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("DEBUG", nullptr);
    env_.set("ORV_MEMORY_ROOT", tmp_.path().c_str());
    env_.set("HOME", tmp_.path().c_str());
  }
  fs::path pristine() const { return tmp_.path() / "pristine.db"; }
  fs::path work() const { return tmp_.path() / "memory.db"; }

  // The first generation scanned, then the texts changed to the second.
  void build() {
    auto db = db::Database::new_memory(pristine().string());
    ASSERT_TRUE(db) << db.error().chain();
    auto first = (*db)->with([](db::Connection& c) { return fill(c, 0); });
    ASSERT_TRUE(first) << first.error().chain();
    const config::memory_config::MemoryConfig config;
    auto scanned = memory::entities::run_scan(**db, config, false, 0);
    ASSERT_TRUE(scanned) << scanned.error().chain();
    auto second = (*db)->with([](db::Connection& c) { return fill(c, 1); });
    ASSERT_TRUE(second) << second.error().chain();
  }

  Result<process::Child> start() {
    return testing::start_announced({ORV_ENTITY_SCAN_CHILD_BIN, work().string()});
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
};

TEST_F(EntityScanKill, AKilledScanLeavesTheOldLayerOrTheNewAndTheNextScanCompletes) {
  ASSERT_NO_FATAL_FAILURE(build());
  const auto before = layer(pristine());
  copy_db(pristine(), work());
  const auto run = testing::run_to_end(start());
  ASSERT_TRUE(run.out) << "the uncut scan";
  const auto after = layer(work());
  ASSERT_NE(after, before) << "the scan changed nothing";

  testing::KillDelays delays(run.took, 20260417u);
  int old_layer = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    copy_db(pristine(), work());
    auto child = start();
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    auto killed = delays.kill(*child, &err);
    ASSERT_TRUE(killed) << killed.error().chain();

    const auto cut = layer(work());
    EXPECT_TRUE(cut == before || cut == after) << "a scan left half of its rebuild\n" << err;
    old_layer += *killed && cut == before;

    const auto rerun = testing::run_to_end(start());
    ASSERT_TRUE(rerun.out) << "the scan after the kill";
    EXPECT_EQ(layer(work()), after);
    if (HasFailure()) break;
  }
  // The delays span a whole scan, so most kills cut one.
  EXPECT_GE(delays.interrupted(), kKills / 2);
  EXPECT_GE(old_layer, 1);
}

}  // namespace
}  // namespace orv
