#include "daemon/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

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

std::int64_t int_of(db::Database& db, std::string_view sql) {
  return db.with([&](db::Connection& c) { return c.query_int(sql).value_or(-1); });
}

std::uintmax_t bytes_in(const std::filesystem::path& file) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(file, ec);
  return ec ? 0 : n;
}

// The log's frame count and how many of them are in the file, as a
// connection of its own finds them (a passive checkpoint with nothing to
// copy copies nothing).
std::pair<std::int64_t, std::int64_t> log_state(const std::filesystem::path& file) {
  auto c = db::Database::open_existing(file.string());
  EXPECT_TRUE(c) << c.error().chain();
  auto done = (*c)->checkpoint_passive();
  EXPECT_TRUE(done) << done.error().chain();
  return {done->log, done->checkpointed};
}

// A memory file, its writer and the watch on it.
class WalWatchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory(file.string());
    ASSERT_TRUE(opened) << opened.error().chain();
    writer = *opened;
    watch = watch_wal(writer);
    ASSERT_TRUE(watch);
  }

  void write(std::string_view sql) {
    ASSERT_TRUE(writer->with([&](db::Connection& c) { return c.execute_batch(sql); })) << sql;
  }

  // `rows` rows of a page each, in one commit.
  void write_pages(int rows) {
    write(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                      "INSERT INTO bulk SELECT randomblob(3000) FROM n",
                      rows));
  }

  orv::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "memory.db";
  std::shared_ptr<db::Database> writer;
  std::optional<WalWatch> watch;
};

TEST_F(WalWatchFile, TakesOverTheWritersCheckpointsAndCopiesTheLogPastAThousandPages) {
  EXPECT_EQ(int_of(*writer, "PRAGMA wal_autocheckpoint"), 0);
  // Another process's connection to the file keeps SQLite's own.
  auto other = db::Database::new_memory(file.string());
  ASSERT_TRUE(other) << other.error().chain();
  EXPECT_EQ(int_of(**other, "PRAGMA wal_autocheckpoint"), 1000);
  other->reset();

  // Small commits stay in the log.
  write("CREATE TABLE bulk (b BLOB)");
  EXPECT_FALSE(watch->tick());

  const auto before = bytes_in(file);
  write_pages(1200);
  // The writer's commit did not checkpoint.
  EXPECT_EQ(bytes_in(file), before);
  EXPECT_GE(writer->wal_pages(), 1200);

  // The look right after a commit waits for a quiet one.
  EXPECT_FALSE(watch->tick());
  EXPECT_EQ(bytes_in(file), before);
  EXPECT_TRUE(watch->tick());
  EXPECT_GT(bytes_in(file), before + 1200u * 3000u);
  const auto [log, copied] = log_state(file);
  EXPECT_GE(log, 1200);
  EXPECT_EQ(copied, log);
  // Copied whole and no commit since: nothing to do.
  EXPECT_FALSE(watch->tick());

  // The next commit starts the log over, below the mark.
  write("INSERT INTO bulk VALUES (1)");
  EXPECT_LT(writer->wal_pages(), 10);
  EXPECT_FALSE(watch->tick());
}

TEST_F(WalWatchFile, ALogThatDidNotStartOverIsCopiedThroughTheWriterOnceItIsFree) {
  write("CREATE TABLE bulk (b BLOB)");

  // A reader's old snapshot keeps the checkpoint from copying what came
  // after it.
  auto reader = db::Connection::open(file.string(), sqlite::kReadWrite);
  ASSERT_TRUE(reader) << reader.error().chain();
  ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT COUNT(*) FROM bulk;"));
  write_pages(1200);
  EXPECT_FALSE(watch->tick());
  EXPECT_TRUE(watch->tick());
  {
    const auto [log, copied] = log_state(file);
    EXPECT_LT(copied, log);
  }
  ASSERT_TRUE(reader->execute_batch("COMMIT"));
  // With the log not all copied, the next commit adds to it.
  write("INSERT INTO bulk VALUES (1)");
  EXPECT_GE(writer->wal_pages(), 1200);
  EXPECT_FALSE(watch->tick());  // just committed

  // While a request holds the writer, the look waits for a later tick.
  std::promise<void> held, go_on;
  std::thread request([&] {
    writer->with([&](db::Connection&) {
      held.set_value();
      go_on.get_future().wait();
    });
  });
  held.get_future().wait();
  EXPECT_FALSE(watch->tick());
  go_on.set_value();
  request.join();

  EXPECT_TRUE(watch->tick());
  {
    const auto [log, copied] = log_state(file);
    EXPECT_EQ(copied, log);
  }
  write("INSERT INTO bulk VALUES (2)");
  EXPECT_LT(writer->wal_pages(), 10);
}

// Commits that keep landing hold the checkpoint off only until the log
// reaches 4000 pages.
TEST_F(WalWatchFile, ALogThatKeepsGrowingIsCheckpointedAtFourThousandPages) {
  write("CREATE TABLE bulk (b BLOB)");
  const auto before = bytes_in(file);
  for (int i = 0; i < 6; ++i) {
    write_pages(1000);
    const std::int64_t pages = writer->wal_pages();
    const bool checkpointed = watch->tick();
    EXPECT_EQ(checkpointed, pages >= 4000) << pages << " pages";
    if (checkpointed) {
      EXPECT_GT(bytes_in(file), before);
      return;
    }
  }
  ADD_FAILURE() << "the log never reached 4000 pages";
}

TEST(WalWatch, NoFileNoWatch) {
  EXPECT_FALSE(watch_wal(nullptr));
  auto in_memory = db::Database::new_memory(":memory:");
  ASSERT_TRUE(in_memory) << in_memory.error().chain();
  EXPECT_FALSE(watch_wal(*in_memory));
  // Left as it was.
  EXPECT_EQ(int_of(**in_memory, "PRAGMA wal_autocheckpoint"), 1000);
}

}  // namespace
}  // namespace orv::daemon
