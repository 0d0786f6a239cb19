// Batched capture writes over a real gateway.db fixture and a real
// orv-core.db: how many commits a pass makes (read from the write-ahead logs
// themselves), what a failure part-way leaves, and that a re-run then takes
// each turn exactly once.
#include "capture_ide/writes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_ide/pass.h"
#include "sqlite/sqlite.h"
#include "support/gateway_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::capture_ide {
namespace {

namespace fs = std::filesystem;
using agents::AgentTarget;
using orv::testing::TempDir;

std::string user(std::string_view text) {
  return R"({"type":"user","message":{"role":"user","content":")" + std::string(text) + "\"}}\n";
}
std::string assistant(std::string_view text) {
  return R"({"type":"assistant","message":{"role":"assistant","content":")" + std::string(text) +
         "\"}}\n";
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The commits in a database's write-ahead log since it was last restarted:
// the frames that carry the log's salts and a database size (the last frame
// of each transaction).
int wal_commits(const fs::path& db) {
  const std::string wal = orv::testing::read_file(db.string() + "-wal");
  if (wal.size() < 32) return 0;
  const std::size_t page = big_endian(wal, 8);
  const std::uint32_t salt1 = big_endian(wal, 16);
  const std::uint32_t salt2 = big_endian(wal, 20);
  int commits = 0;
  for (std::size_t at = 32; at + 24 + page <= wal.size(); at += 24 + page) {
    if (big_endian(wal, at + 8) != salt1 || big_endian(wal, at + 12) != salt2) break;
    if (big_endian(wal, at + 4) != 0) ++commits;
  }
  return commits;
}

// A home folder that is also the project folder: orv-core.db with its
// metadata table, the gateway's tables, and one connection to each file held
// open as the daemon and the console hold theirs, so that the write-ahead
// logs stay in place between passes.
struct Project {
  TempDir dir;
  orv::testing::EnvGuard env;
  fs::path core = dir.path() / "orv-core.db";
  fs::path gateway = orv::testing::gateway_db_under(dir.path());
  std::optional<sqlite::Connection> held_core;
  std::optional<sqlite::Connection> held_gateway;

  Project() {
    env.set("HOME", dir.path().c_str());
    env.set("CLAUDE_CODE_SESSION_ID", nullptr);
    orv::testing::create_gateway_db(gateway);
    auto c = sqlite::Connection::open(core.string(), sqlite::kReadWrite | sqlite::kCreate);
    EXPECT_TRUE(c && c->execute_batch("PRAGMA journal_mode=WAL;"
                                      "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT "
                                      "NOT NULL)"));
    held_core = *std::move(c);
    auto g = sqlite::Connection::open(gateway.string(), sqlite::kReadWrite);
    EXPECT_TRUE(g && g->execute_batch("SELECT count(*) FROM gateway_messages"));
    held_gateway = *std::move(g);
  }

  // One transcript folder per name, captured in this order (as extra roots).
  std::vector<ExtraTranscriptRoot> roots(const std::vector<std::string>& names) const {
    std::vector<ExtraTranscriptRoot> out;
    for (const auto& n : names) out.push_back({n, dir.path() / "roots" / n});
    return out;
  }
  fs::path transcript(const std::string& root, std::string_view text) const {
    return dir.write(fs::path("roots") / root / "s.jsonl", text);
  }

  Result<CaptureStats> run(const std::vector<std::string>& names) {
    return capture_cycle(dir.path(), std::vector<AgentTarget>{AgentTarget::Auto}, 0, 300,
                         roots(names));
  }

  std::optional<std::string> mark(const std::string& root, const fs::path& file) {
    auto v = held_core->query_optional_text(
        "SELECT value FROM metadata WHERE key = ?1",
        "capture_ide:agent-" + root + ":" + store_id(file) + ":bytes");
    return v ? *v : std::nullopt;
  }
  std::vector<std::string> contents(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& m : orv::testing::gateway_messages(gateway))
      if (m.conversation_id.starts_with("ide:agent-" + root + ":"))
        out.push_back(m.role + ":" + m.content);
    return out;
  }
};

TEST(CaptureWrites, APassCommitsEachDatabaseOnceForAllItsStores) {
  Project p;
  const std::vector<std::string> names = {"r0", "r1", "r2", "r3"};
  for (const auto& n : names)
    p.transcript(n, user("question in " + n) + assistant("answer in " + n));
  const int gateway_before = wal_commits(p.gateway);
  const int core_before = wal_commits(p.core);

  ::testing::internal::CaptureStderr();
  auto r = p.run(names);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->new_turns, 8u);
  EXPECT_EQ(r->conversations_touched, 4u);
  EXPECT_EQ(wal_commits(p.gateway) - gateway_before, 1);
  EXPECT_EQ(wal_commits(p.core) - core_before, 1);
  for (const auto& n : names) {
    EXPECT_EQ(p.contents(n),
              (std::vector<std::string>{"user:question in " + n, "assistant:answer in " + n}));
    EXPECT_NE(log.find("[capture-ide] agent-" + n + " s: +2 turn(s)\n"), std::string::npos) << log;
  }
}

// A write refused for the second of three stores: in its rows, or in its
// watermark. Either way the first store lands whole, the second and the
// third keep their old watermarks and have no rows, and the next pass takes
// every turn exactly once.
TEST(CaptureWrites, AFailedStoreLeavesNoWatermarkAheadOfItsRowsAndARetryTakesEachTurnOnce) {
  struct Case {
    const char* what;
    bool in_core;
    const char* trigger;
  };
  const Case cases[] = {
      {"rows", false,
       "CREATE TRIGGER refuse BEFORE INSERT ON gateway_messages "
       "WHEN NEW.conversation_id LIKE 'ide:agent-r1:%' BEGIN SELECT RAISE(ABORT, 'refused'); END"},
      {"watermark", true,
       "CREATE TRIGGER refuse BEFORE INSERT ON metadata "
       "WHEN NEW.key LIKE 'capture_ide:agent-r1:%' BEGIN SELECT RAISE(ABORT, 'refused'); END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    const std::vector<std::string> names = {"r0", "r1", "r2"};
    std::vector<fs::path> files;
    for (const auto& n : names)
      files.push_back(p.transcript(n, user("question in " + n) + assistant("answer in " + n)));
    auto& refusing = c.in_core ? *p.held_core : *p.held_gateway;
    ASSERT_TRUE(refusing.execute_batch(c.trigger));

    ::testing::internal::CaptureStderr();
    auto failed = p.run(names);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().chain().find("refused"), std::string::npos) << failed.error().chain();
    EXPECT_EQ(p.contents("r0").size(), 2u);
    EXPECT_NE(p.mark("r0", files[0]), std::nullopt);
    for (std::size_t i = 1; i < names.size(); ++i) {
      EXPECT_TRUE(p.contents(names[i]).empty()) << names[i];
      EXPECT_EQ(p.mark(names[i], files[i]), std::nullopt) << names[i];
    }
    EXPECT_NE(log.find("agent-r0 s: +2 turn(s)"), std::string::npos) << log;
    EXPECT_EQ(log.find("agent-r1"), std::string::npos) << log;

    ASSERT_TRUE(refusing.execute_batch("DROP TRIGGER refuse"));
    ::testing::internal::CaptureStderr();
    auto retried = p.run(names);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(retried) << retried.error().chain();
    EXPECT_EQ(retried->new_turns, 4u);
    for (const auto& n : names)
      EXPECT_EQ(p.contents(n),
                (std::vector<std::string>{"user:question in " + n, "assistant:answer in " + n}))
          << n;
  }
}

// The same store twice in one pass: the second visit reads the watermark
// the first one gathered, not the stored one, and takes nothing again.
TEST(CaptureWrites, AStoreVisitedTwiceInOnePassIsTakenOnce) {
  Project p;
  p.transcript("r0", user("question asked once") + assistant("answer given once"));
  ::testing::internal::CaptureStderr();
  auto r = p.run({"r0", "r0"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->new_turns, 2u);
  EXPECT_EQ(p.contents("r0").size(), 2u);
}

// A batch holds at most 256 stores: the 256th commits what is gathered, so a
// long pass never holds the writers of both files for all of its stores.
TEST(CaptureWrites, ABatchCommitsWhenItHolds256Stores) {
  Project p;
  CaptureStats stats;
  CaptureWrites writes({p.gateway, p.core, p.dir.path()}, stats);
  auto stored = [&] { return p.held_core->query_int("SELECT count(*) FROM metadata"); };
  const int commits_before = wal_commits(p.core);
  for (int i = 0; i < 255; ++i)
    ASSERT_TRUE(writes.set_mark("capture_ide:test:" + std::to_string(i), "1"));
  EXPECT_EQ(stored().value_or(-1), 0);
  EXPECT_EQ(writes.mark("capture_ide:test:7"), "1");

  ASSERT_TRUE(writes.set_mark("capture_ide:test:255", "1"));
  EXPECT_EQ(stored().value_or(-1), 256);
  ASSERT_TRUE(writes.set_mark("capture_ide:test:256", "1"));
  EXPECT_EQ(stored().value_or(-1), 256);
  ASSERT_TRUE(writes.commit());
  EXPECT_EQ(stored().value_or(-1), 257);
  EXPECT_EQ(wal_commits(p.core) - commits_before, 2);
}

}  // namespace
}  // namespace orv::capture_ide
