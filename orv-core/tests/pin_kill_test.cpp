// Pins moved by a child killed with SIGKILL at seeded random points: each
// old pin is still whole (row, pin flags, vector, question key) or gone with
// its removal receipt, each new pin is absent or whole (row, pin flags,
// vector), never half of either, and no pin is gone without its receipt.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/keygen.h"
#include "memory_render/pins.h"
#include "support/kill_child.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

using orv::testing::copy_db;
namespace fs = std::filesystem;
namespace pins = memory::render;

constexpr int kPins = 40;
constexpr int kKills = 25;

std::string pin_id(std::string_view section, const std::string& text) {
  auto chunk = pins::free_text_pin(section, text, std::nullopt);
  return chunk ? chunk->id : std::string();
}
std::string old_id(int n) { return pin_id("Notes", fmt::format("old pin number {}", n)); }
std::string new_id(int n) { return pin_id("Preferences", fmt::format("new pin number {}", n)); }

// One pin's state: "-" when it has no row, else its flags, vector and keys.
std::string pin_state(db::Database& db, const std::string& id) {
  return testing::one(
      db, fmt::format("SELECT COALESCE((SELECT pinned || ',' || importance || ',' || archived || ',' || "
                      "(SELECT count(*) FROM memory_embeddings e WHERE e.chunk_id = c.id) || ',' || "
                      "(SELECT count(*) FROM memory_chunk_keys k WHERE k.chunk_id = c.id) FROM memory_chunks c "
                      "WHERE c.id = '{0}'), '-') || '|' || "
                      "(SELECT count(*) FROM memory_embeddings WHERE chunk_id = '{0}') || "
                      "(SELECT count(*) FROM memory_chunk_keys WHERE chunk_id = '{0}')",
                      id));
}

struct MoveState {
  int old_gone = 0;
  int new_whole = 0;
  std::int64_t receipts = 0;
};

// Checks every pin of the file and counts what the move has done.
MoveState check_pins(const fs::path& file, const std::string& err) {
  MoveState s;
  auto db = db::Database::new_memory(file.string());
  EXPECT_TRUE(db) << db.error().chain();
  if (!db) return s;
  for (int n = 0; n < kPins; ++n) {
    const std::string was = pin_state(**db, old_id(n));
    const std::string now = pin_state(**db, new_id(n));
    EXPECT_TRUE(was == "1,9,0,1,1|11" || was == "-|00") << "old pin " << n << " half removed: " << was << "\n" << err;
    EXPECT_TRUE(now == "1,9,0,1,0|10" || now == "-|00") << "new pin " << n << " half stored: " << now << "\n" << err;
    if (was == "-|00") ++s.old_gone;
    if (now != "-|00") {
      ++s.new_whole;
      EXPECT_EQ(was, "-|00") << "new pin " << n << " before its old one went";
    }
  }
  // The table appears with the first receipt.
  if (testing::one(**db, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") == "1")
    s.receipts = std::stoll(testing::one(
        **db, "SELECT COALESCE(sum(rows), 0) FROM memory_removal_receipts WHERE command = 'mem unpin'"));
  return s;
}

class PinKill : public ::testing::Test {
 protected:
  void SetUp() override {
    // The child and this process embed nothing and resolve no stored model.
    env_.set("ORT_DYLIB_PATH", nullptr);
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    auto db = db::Database::new_memory(pristine().string());
    ASSERT_TRUE(db) << db.error().chain();
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(**db));
    for (int n = 0; n < kPins; ++n) {
      auto chunk = pins::free_text_pin("Notes", fmt::format("old pin number {}", n), std::nullopt);
      ASSERT_TRUE(chunk) << chunk.error().chain();
      ASSERT_TRUE(pins::store_pinned_chunk(**db, *chunk, std::vector<float>(8, 0.5f), chunk->id));
      testing::exec(**db, fmt::format("INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) "
                                      "VALUES ('key{0}', '{1}', 'question', 'old question {0}?', X'0000003F', 'm')",
                                      n, chunk->id));
    }
  }

  fs::path pristine() const { return tmp_.path() / "pristine.db"; }
  fs::path work() const { return tmp_.path() / "memory.db"; }
  Result<process::Child> start() {
    return testing::start_announced({ORV_PIN_CHILD_BIN, work().string(), std::to_string(kPins)});
  }

  testing::TempDir tmp_;
  testing::EnvGuard env_;
};

TEST_F(PinKill, AKilledMoveLeavesEachPinWholeOrGoneWithItsReceipt) {
  copy_db(pristine(), work());
  const auto run = testing::run_to_end(start());
  ASSERT_TRUE(run.out);
  EXPECT_EQ(*run.out, fmt::format("moved {}\n", kPins));
  const MoveState done = check_pins(work(), "");
  EXPECT_EQ(done.old_gone, kPins);
  EXPECT_EQ(done.new_whole, kPins);
  EXPECT_EQ(done.receipts, kPins);

  testing::KillDelays delays(run.took, 20260511u);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    copy_db(pristine(), work());
    auto child = start();
    ASSERT_TRUE(child) << child.error().chain();
    std::string err;
    auto killed = delays.kill(*child, &err);
    ASSERT_TRUE(killed) << killed.error().chain();

    const MoveState cut = check_pins(work(), err);
    EXPECT_EQ(cut.receipts, cut.old_gone) << "a removal without its receipt\n" << err;
    if (HasFailure()) break;
  }
  // The delays span a whole run, so most kills cut one.
  EXPECT_GE(delays.interrupted(), 5);
}

}  // namespace
}  // namespace orv
