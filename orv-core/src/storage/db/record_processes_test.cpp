// Record operations that read and rewrite, run by several processes on one
// core file at once: each process has its own handle, so only the file's
// write lock keeps their reads and writes from interleaving.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/turn_events.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::db {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::TempDir;

// Races eight forked processes over one core file to show that operations which read and then
// rewrite a row lose no update. The fixture opens the file in the parent, then holds the children
// at a pipe until all are forked, so that their work overlaps. Children report only through their
// exit code; once they have all ended, the parent reads the outcome through its own handle.
constexpr int kProcesses = 8;

class RecordProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::new_(path());
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
  }
  std::string path() const { return (dir_.path() / "orv-core.db").string(); }

  // Runs `work(i, db)` in kProcesses children at once, each on its own
  // handle; a child exits 1 when its work fails.
  void in_processes(const std::function<Status(int, Database&)>& work) {
    // Nothing is written to this pipe. A child's read ends only when every copy of the write end
    // is closed, so each child must first close the copy it inherited or it would wait for itself
    // forever.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        // Opened after the fork because an SQLite connection must not be carried into a child; the
        // inherited db_ stays unused there.
        auto db = Database::new_(path());
        char byte;
        (void)::read(gate[0], &byte, 1);  // returns when the gate closes
        if (!db) std::_Exit(2);
        auto st = work(i, **db);
        if (!st) std::fprintf(stderr, "child %d: %s\n", i, st.error().message().c_str());
        // _Exit runs no destructors, so the child leaves the inherited handle and temporary
        // directory to the parent and does not return into the test runner. Exit code 2 means the
        // open failed, 1 that the work did.
        std::_Exit(st ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
  }

  // Declared before db_ so that it is destroyed after it: the handle goes first, then the
  // directory.
  TempDir dir_;
  DatabasePtr db_;
};

// Turns an operation that succeeded but changed nothing into a failure, so the child exits 1 and
// the test does not pass on skipped work.
Status ok_or(Result<bool> r, std::string_view what) {
  if (!r) return fail(r.error());
  if (!*r) return fail(std::string(what));
  return {};
}

TEST_F(RecordProcesses, OneTurnEndIsStoredWhenEveryProcessEndsTheTurn) {
  in_processes([](int i, Database& db) -> Status {
    records::TurnEventRow end;
    end.turn_id = "t";
    end.conversation_id = "c";
    // Each process offers a different seq, 100 to 107, for the same turn.
    end.seq = 100 + i;
    end.at = "2026-01-01 00:00:00";
    end.kind = "turn/end";
    end.content_hash = std::string(64, '0');
    std::FILE* quiet = std::freopen("/dev/null", "w", stderr);
    (void)quiet;
    auto n = db.write_turn_events(std::span(&end, 1), {});
    // Losing the race must not be an error, since every child has to exit 0; the count in the
    // parent shows that one row was stored.
    if (!n) return fail(n.error());
    return {};
  });
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM turn_events WHERE kind = 'turn/end'"), "1");
}

TEST_F(RecordProcesses, NoProcessLosesAnotherOnesWrite) {
  // The receipt and the loop must exist beforehand because the calls below report false without
  // them; the agent session is created by its first upsert.
  exec(*db_,
       "INSERT INTO turn_receipts (conversation_id, turn_id, at) VALUES ('c', 't', 'x');"
       "INSERT INTO open_loops (id, kind, host_opened, opened_at) VALUES (1, 'commitment', 'hook', "
       "'x');");
  constexpr int kRounds = 5;
  in_processes([](int i, Database& db) -> Status {
    for (int round = 0; round < kRounds; ++round) {
      // Unique per process and round, such as "3-4", so an overwritten update shows as a missing
      // entry.
      const std::string tag = std::to_string(i) + "-" + std::to_string(round);
      if (auto st = db.upsert_agent_session("s", "h", "/w", "[\"" + tag + "\"]"); !st) return st;
      if (auto st = ok_or(db.set_receipt_lane("t", "lane-" + tag, 1, std::nullopt), "no receipt");
          !st)
        return st;
      if (auto st = ok_or(db.snooze_open_loop(1, "u" + tag, "a"), "not snoozed"); !st) return st;
      if (auto st = ok_or(db.merge_open_loop_ref(1, {{tag, true}}), "not merged"); !st) return st;
    }
    return {};
  });
  // 8 processes times 5 rounds gives 40 entries expected in each list, and 40 turns.
  const std::size_t writes = kProcesses * kRounds;
  EXPECT_EQ(one(*db_, "SELECT turns FROM agent_sessions"), std::to_string(writes));
  EXPECT_EQ(nlohmann::json::parse(one(*db_, "SELECT touched FROM agent_sessions")).size(), writes);
  EXPECT_EQ(nlohmann::json::parse(one(*db_, "SELECT lanes FROM turn_receipts")).size(), writes);
  EXPECT_EQ(nlohmann::json::parse(one(*db_, "SELECT snoozes FROM open_loops")).size(), writes);
  EXPECT_EQ(nlohmann::json::parse(one(*db_, "SELECT ref FROM open_loops")).size(), writes);
}

}  // namespace
}  // namespace orv::db
