// The entity sweep's choice, and its pass over real memory.db and
// orv-core.db files with the loopback LLM as the alias judge.
#include "daemon/entity_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/memory_config.h"
#include "daemon/settings.h"
#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using Stamp = std::optional<system_clock::time_point>;
using orv::testing::exec;

TEST(EntitySweepKind, FullOnceADayQuickInBetween) {
  const auto now = system_clock::now();
  const auto ago = [now](system_clock::duration d) -> Stamp { return now - d; };
  const Stamp never;
  constexpr auto Full = EntitySweep::Full;
  constexpr auto Quick = EntitySweep::Quick;
  struct Case {
    const char* what;
    std::uint32_t hour;
    Stamp full;
    Stamp quick;
    std::int64_t interval;
    std::optional<EntitySweep> want;
  };
  // The sweep hour is 12 throughout.
  const Case cases[] = {
      {"first start before the hour", 9, never, never, 60, Quick},
      {"a quick sweep within the interval", 9, never, ago(59min), 60, std::nullopt},
      {"a quick sweep one interval old", 9, never, ago(60min), 60, Quick},
      {"59 minutes 59 seconds is 59 minutes", 9, never, ago(60min - 1s), 60, std::nullopt},
      {"at the hour, never full, quick a minute ago", 12, never, ago(1min), 60, Full},
      {"full 19 hours old at the hour", 13, ago(19h), never, 60, Quick},
      {"full 1199 minutes old", 13, ago(1199min), ago(30min), 60, std::nullopt},
      {"full 1200 minutes old", 13, ago(1200min), ago(1min), 60, Full},
      {"a full sweep holds the quick back too", 9, ago(10min), ago(300min), 60, std::nullopt},
      {"an old full before the hour waits", 11, ago(72h), ago(10min), 60, std::nullopt},
      {"interval 0: no quick", 9, never, never, 0, std::nullopt},
      {"interval 0: the full still runs", 12, never, never, 0, Full},
      {"a quick stamp in the future counts as old", 9, never, ago(-30min), 60, Quick},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entity_sweep_kind(c.hour, 12, now, c.full, c.quick, c.interval), c.want) << c.what;
  EXPECT_EQ(sweep_name(Full), "Full");
  EXPECT_EQ(sweep_name(Quick), "Quick");
}

constexpr std::string_view kFull = "entities_last_run_at";
constexpr std::string_view kQuick = "entities_last_quick_at";

// A project folder with orv-core.db (its metadata table) and memory.db, the
// stand-in as the configured LLM, and a clock the test moves.
class EntitySweepPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ORV_ENTITIES_MAX_LLM_PAIRS"}) env_.set(name, nullptr);
    orv::testing::use_llm_standin(env_, standin_, dir_.path());

    auto c = sqlite::Connection::open(core().string(), sqlite::kReadWrite | sqlite::kCreate);
    ASSERT_TRUE(c) << c.error().chain();
    ASSERT_TRUE(
        c->execute_batch("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    auto m = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(m) << m.error().chain();
    memory_ = *m;
    // 'alice brown' in three chunks, '@abrown' beside it in two: two
    // entities by the fixed rules, one pair for the judge.
    exec(*memory_,
         "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES"
         " ('c1', 'p', 'Call with Alice Brown (@abrown) today', 'h', 'm'),"
         " ('c2', 'p', 'Alice Brown wrote as @abrown again', 'h', 'm'),"
         " ('c3', 'p', 'Lunch with Alice Brown', 'h', 'm')");
  }

  std::filesystem::path core() const { return dir_.path() / "orv-core.db"; }
  std::optional<std::string> stamp(std::string_view key) {
    auto c = sqlite::Connection::open(core().string(), sqlite::kReadWrite);
    if (!c) return std::nullopt;
    return metadata_text(*c, key);
  }
  // One tick at `hour` (sweep hour 12, quick interval 60) at the clock's
  // time; what it printed.
  std::string tick(std::uint32_t hour) {
    EntitySweepContext context{*memory_, config_, dir_.path(), hour, 12, 60};
    ::testing::internal::CaptureStderr();
    entity_sweep_pass(context, [this] { return now_; });
    return ::testing::internal::GetCapturedStderr();
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
  db::DatabasePtr memory_;
  system_clock::time_point now_ = std::chrono::sys_days{std::chrono::year{2026} / 3 / 2} + 10h;
};

TEST_F(EntitySweepPassTest, QuickSweepsWithoutTheLlmAtMostOncePerInterval) {
  EXPECT_EQ(
      tick(9),
      "[entities] Quick sweep: 3 chunk(s) → 2 entities (0 kept id, 2 new, 0 dropped), 2 aliases, "
      "5 mentions (LLM pairs asked 0, merged 0)\n");
  EXPECT_EQ(stamp(kQuick), "2026-03-02T10:00:00+00:00");
  EXPECT_EQ(stamp(kFull), std::nullopt);

  now_ += 59min;
  EXPECT_EQ(tick(10), "");
  EXPECT_EQ(stamp(kQuick), "2026-03-02T10:00:00+00:00");

  now_ += 1min;
  EXPECT_EQ(
      tick(11),
      "[entities] Quick sweep: 3 chunk(s) → 2 entities (2 kept id, 0 new, 0 dropped), 2 aliases, "
      "5 mentions (LLM pairs asked 0, merged 0)\n");
  EXPECT_EQ(stamp(kQuick), "2026-03-02T11:00:00+00:00");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(EntitySweepPassTest, FullSweepAtTheHourAsksTheJudgeAndStampsItsRun) {
  set_metadata(core(), kQuick, "2026-03-02T09:59:00+00:00");
  standin_.queue(orv::testing::anthropic_text("[true]"));
  EXPECT_EQ(
      tick(12),
      "[entities] Full sweep: 3 chunk(s) → 1 entities (0 kept id, 1 new, 0 dropped), 2 aliases, "
      "3 mentions (LLM pairs asked 1, merged 1)\n");
  EXPECT_EQ(standin_.requests().size(), 1u);
  EXPECT_EQ(stamp(kFull), "2026-03-02T10:00:00+00:00");
  EXPECT_EQ(stamp(kQuick), "2026-03-02T09:59:00+00:00");

  // The full sweep also resets the quick clock.
  now_ += 30min;
  EXPECT_EQ(tick(12), "");
}

TEST_F(EntitySweepPassTest, FullSweepBudgetAndUnreadableStamps) {
  // A stamp that is not RFC 3339 is no stamp; a budget of 0 asks no LLM.
  set_metadata(core(), kFull, "yesterday noon");
  env_.set("ORV_ENTITIES_MAX_LLM_PAIRS", "0");
  const auto out = tick(13);
  EXPECT_TRUE(out.starts_with("[entities] Full sweep: 3 chunk(s) → 2 entities")) << out;
  EXPECT_NE(out.find("(LLM pairs asked 0, merged 0)"), std::string::npos) << out;
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(stamp(kFull), "2026-03-02T10:00:00+00:00");
}

TEST_F(EntitySweepPassTest, AFailedSweepIsReportedAndNotStamped) {
  exec(*memory_, "ALTER TABLE memory_chunks RENAME TO memory_chunks_gone");
  const auto out = tick(13);
  EXPECT_TRUE(out.starts_with("[entities] non-fatal: ")) << out;
  EXPECT_NE(out.find("memory_chunks"), std::string::npos) << out;
  EXPECT_EQ(out.find("sweep:"), std::string::npos) << out;
  EXPECT_EQ(stamp(kFull), std::nullopt);
  EXPECT_EQ(stamp(kQuick), std::nullopt);
}

}  // namespace
}  // namespace orv::daemon
