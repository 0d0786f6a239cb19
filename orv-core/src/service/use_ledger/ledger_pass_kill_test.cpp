// A ledger pass in a forked child killed with SIGKILL at seeded random
// points: the pass after it leaves the same ledger rows and counters as a
// pass that was never interrupted.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "db/database.h"
#include "memory/keygen.h"
#include "records/turn_event_rows.h"
#include "support/fork_children.h"
#include "support/kill_child.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "use_ledger/ledger_pass.h"

namespace orv::use_ledger {
namespace {

namespace fs = std::filesystem;
using orv::testing::copy_db;

// Kills a ledger pass at varying moments and checks that its batch is stored as a whole or not at
// all. SetUp builds a pristine pair of databases with a primed ledger and waiting receipts; reset
// copies them to a work folder before each run. One undisturbed pass supplies the expected ledger
// and the duration from which kill delays are drawn. Each round then forks a child, kills it,
// inspects the ledger and runs another pass, which must arrive at the same result.
constexpr int kFacts = 200;
// Below the 500 receipts a pass may read, so one pass consumes the whole backlog.
constexpr int kReceipts = 250;
constexpr int kKills = 12;

class LedgerPassKill : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pristine_);
    fs::create_directories(work_);
    {
      auto memory = db::Database::new_memory((pristine_ / "memory.db").string());
      ASSERT_TRUE(memory) << memory.error().chain();
      auto core = db::Database::new_((pristine_ / "orv-core.db").string());
      ASSERT_TRUE(core) << core.error().chain();
      ASSERT_TRUE((*memory)->with([](db::Connection& c) { return memory::keygen::ensure_key_tables(c); }));
      // Every fifth fact is invalidated in June, after the receipts of March, so 40 of the 200
      // facts count as corrected.
      testing::exec(**memory, fmt::format(
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
          "INSERT INTO memory_chunks (id, path, text, hash, model, invalid_at) SELECT 'f' || i, "
          "'memory/x.md', 'fact number ' || i || ' says the build runs nightly', 'h', 'm', "
          "CASE WHEN i % 5 = 0 THEN '2026-06-01 00:00:00' END FROM n",
          kFacts));
      testing::exec(**memory, "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, "
                              "model) SELECT id || '#q', id, 'question', 'when does build ' || id "
                              "|| ' run?', x'00', 'm' FROM memory_chunks");
      // The priming pass must precede the events. Run after them, it would set the watermark at
      // their end and leave nothing to process.
      auto first = run_pass(**memory, **core);
      ASSERT_TRUE(first && std::holds_alternative<FirstRun>(*first));
      std::vector<records::TurnEventRow> events;
      for (int r = 0; r < kReceipts; ++r) {
        records::TurnEventRow e;
        e.turn_id = "t" + std::to_string(r);
        e.conversation_id = "c";
        e.seq = 1;
        e.at = "2026-03-01 12:00:00";
        e.kind = "inject";
        e.lane = r % 2 ? "hook_memory" : "memory";
        e.content_hash = "h";
        // Lists eight different facts, as the offsets 0, 13 up to 91 stay below 200. Receipt 1
        // starts with f7 and f20.
        std::string ids;
        for (int k = 0; k < 8; ++k)
          ids += fmt::format("{}\"f{}\"", k ? "," : "", (r * 7 + k * 13) % kFacts);
        e.meta = "{\"chunk_ids\":[" + ids + "]}";
        events.push_back(e);
        // Every third turn gets a reply that names the first fact of its receipt; for r = 3 that
        // is fact 21. The opening six words match, so the expected ledger holds cited rows as well
        // as uncited ones.
        if (r % 3 == 0) {
          e.seq = 2;
          e.kind = "assistant/message";
          e.meta.reset();
          e.payload = fmt::format("Fact number {} says the build runs nightly.", (r * 7) % kFacts);
          events.push_back(std::move(e));
        }
      }
      ASSERT_TRUE((*core)->write_turn_events(events, {}));
      // Moves the write-ahead log into the main database files before reset copies them.
      testing::exec(**memory, "PRAGMA wal_checkpoint(TRUNCATE)");
      testing::exec(**core, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
  }

  void reset() {
    for (const char* file : {"memory.db", "orv-core.db"}) copy_db(pristine_ / file, work_ / file);
  }

  // The ledger rows and the counters (not the pass's time stamp).
  std::string ledger() {
    auto memory = db::Database::new_memory((work_ / "memory.db").string());
    EXPECT_TRUE(memory) << memory.error().chain();
    if (!memory) return {};
    // The first line holds the watermark and the counter, and each ledger row adds a line. Text
    // without a line break therefore means that no rows were stored.
    std::string out = testing::one(**memory, "SELECT last_event_id || '|' || injects_seen FROM use_ledger_state");
    for (const auto& row : testing::texts(
             **memory, "SELECT chunk_id || turn_id || host || lane || at || injected || cited || "
                       "corrected || detector FROM memory_chunk_use ORDER BY chunk_id, turn_id"))
      out += "\n" + row;
    return out;
  }

  void pass_to_end() {
    auto out = run_pass(work_);
    ASSERT_TRUE(out) << out.error().chain();
  }

  testing::TempDir tmp_;
  fs::path pristine_ = tmp_.path() / "pristine";
  fs::path work_ = tmp_.path() / "work";
};

TEST_F(LedgerPassKill, AKilledPassLeavesAllOrNoneAndTheNextPassMatchesAnUninterruptedOne) {
  ASSERT_NO_FATAL_FAILURE(reset());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(pass_to_end());
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string whole = ledger();
  // Makes sure that the reference run counted all 250 receipts and wrote at least one row;
  // otherwise the comparisons below would prove little.
  ASSERT_NE(whole.find(fmt::format("|{}\n", kReceipts)), std::string::npos) << whole.substr(0, 200);

  testing::KillDelays delays(took, 20260301u);
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    ASSERT_NO_FATAL_FAILURE(reset());
    // The child sends a byte just before it starts the pass, so the delay is measured from there
    // and not from the fork.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = testing::fork_child([&] {
      ::close(ready[0]);
      (void)!::write(ready[1], "s", 1);
      ::close(ready[1]);
      (void)run_pass(work_);
    });
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(delays.draw());
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child may finish before the signal arrives, so its wait status decides whether this round
    // counts as an interruption.
    delays.record(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::string after_kill = ledger();
    EXPECT_TRUE(after_kill == whole || after_kill.find('\n') == std::string::npos)
        << "a killed pass left part of its batch";
    ASSERT_NO_FATAL_FAILURE(pass_to_end());
    // Holds in both cases: after a kill before the commit this pass does the whole batch, after
    // one behind it there is nothing left to read.
    EXPECT_EQ(ledger(), whole);
    if (HasFailure()) break;
  }
  // At least 4 of the 12 kills must have hit a running child, or the test has exercised too
  // little.
  EXPECT_GE(delays.interrupted(), kKills / 3);
}

}  // namespace
}  // namespace orv::use_ledger
