#include "daemon/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <future>
#include <thread>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using orv::testing::ScopedEnv;

// A checkpoint that answers from a script (success once it runs out) and
// counts its calls.
struct Scripted {
  std::shared_ptr<std::deque<std::optional<std::string>>> outcomes =
      std::make_shared<std::deque<std::optional<std::string>>>();
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Checkpoint checkpoint() const {
    return [outcomes = outcomes, calls = calls]() -> Status {
      ++*calls;
      if (outcomes->empty()) return {};
      auto next = outcomes->front();
      outcomes->pop_front();
      if (next) return fail(*next);
      return {};
    };
  }
  void push(std::initializer_list<std::optional<std::string>> list) {
    outcomes->insert(outcomes->end(), list);
  }
};

std::string ticks(WalCheckpoints& wal, int n) {
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < n; ++i) wal.tick();
  return ::testing::internal::GetCapturedStderr();
}

TEST(WalCheckpoints, EveryThirdFailedTickInARowIsTold) {
  ScopedEnv debug("DEBUG", nullptr);
  Scripted memory;
  // The first tick's failure is silent and does not count.
  memory.push({"busy", "locked", "locked", "locked"});
  WalCheckpoints wal(memory.checkpoint(), std::nullopt);
  EXPECT_EQ(ticks(wal, 3), "");
  EXPECT_EQ(wal.failures(), 2u);
  EXPECT_EQ(ticks(wal, 1),
            "[qo daemon] WAL checkpoint has failed 3 times in a row (memory.db: locked) — the WAL "
            "is growing untrimmed\n");

  // A success in between starts the count again.
  memory.push({"a", "b", std::nullopt, "c", "d"});
  EXPECT_EQ(ticks(wal, 5), "");
  EXPECT_EQ(wal.failures(), 2u);
  memory.push({"e", "f", "g", "h"});
  std::string err = ticks(wal, 4);
  EXPECT_NE(err.find("has failed 3 times in a row (memory.db: e)"), std::string::npos) << err;
  EXPECT_NE(err.find("has failed 6 times in a row (memory.db: h)"), std::string::npos) << err;
  EXPECT_EQ(err.find("has failed 4 times"), std::string::npos) << err;
}

TEST(WalCheckpoints, NamesOnlyTheFailingDatabase) {
  ScopedEnv debug("DEBUG", "");
  Scripted memory, core;
  core.push({std::nullopt, "disk I/O error"});
  WalCheckpoints wal(memory.checkpoint(), core.checkpoint());
  EXPECT_EQ(ticks(wal, 1), "");  // the first tick says nothing, DEBUG or not
  EXPECT_EQ(ticks(wal, 1), "[qo daemon] WAL checkpoint error: orv-core.db: disk I/O error\n");
  EXPECT_EQ(ticks(wal, 1), "[qo daemon] WAL checkpoint complete\n");

  memory.push({"m"});
  core.push({"c"});
  EXPECT_EQ(ticks(wal, 1), "[qo daemon] WAL checkpoint error: memory.db: m; orv-core.db: c\n");
  EXPECT_EQ(*memory.calls, 4);
  EXPECT_EQ(*core.calls, 4);
}

TEST(WalCheckpoints, RealCheckpointOfAMemoryFile) {
  orv::testing::TempDir dir;
  auto db = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(db.has_value()) << db.error().chain();
  EXPECT_TRUE(checkpoint_of(*db)().has_value());
}

bool sigterm_handled() {
  struct sigaction current {};
  ::sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

TEST(SigtermTask, ASignalBeforeTheWaitIsKeptForIt) {
  auto signals = TerminationSignals::listen();
  ASSERT_TRUE(signals);
  ::kill(::getpid(), SIGINT);
  Scripted memory;
  ::testing::internal::CaptureStderr();
  auto ended = std::async(std::launch::async,
                          [&] { sigterm_task(signals, memory.checkpoint(), std::nullopt); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*memory.calls, 1);
}

TEST(SigtermTask, TheSignalCheckpointsBothDatabasesAndEndsTheTask) {
  Scripted memory, core;
  auto signals = TerminationSignals::listen();
  ASSERT_TRUE(signals);
  ASSERT_TRUE(sigterm_handled());
  ::testing::internal::CaptureStderr();
  auto ended = std::async(std::launch::async,
                          [&] { sigterm_task(signals, memory.checkpoint(), core.checkpoint()); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(*memory.calls, 0);
  ::kill(::getpid(), SIGTERM);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] SIGTERM — checkpointing WAL before clean exit\n");
  EXPECT_EQ(*memory.calls, 1);
  EXPECT_EQ(*core.calls, 1);
}

}  // namespace
}  // namespace orv::daemon
