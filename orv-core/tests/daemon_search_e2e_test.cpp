// The daemon's "search" command on the real binary, against a memory.db
// filled before the daemon starts: the refusals and clamps a client sees,
// both roads, and a client that hangs up before its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::exchange_raw;
using testing::TempDir;

// One daemon and one memory.db serve the whole suite: the suite set-up fills the database, starts
// the daemon in the same directory and notes whether it answered. Each test wraps its payload with
// search, sends it through ask and compares the parsed reply. The requests are all searches, so
// the tests share the daemon without depending on their order.
class DaemonSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    {
      // The inner block ends the handle's life before the daemon opens the same file.
      auto db = db::Database::new_memory((dir_->path() / "memory.db").string());
      ASSERT_TRUE(db) << db.error().chain();
      testing::exec(**db, orv::testing::kTeaChunksSql);
    }
    daemon_ =
        new DaemonProcess(dir_->path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
    // The result is kept, not asserted here, so that SetUp can fail each test with the daemon's
    // stderr.
    ready_ = daemon_->wait_answering(socket());
  }
  static void TearDownTestSuite() {
    // The daemon goes first, because its socket and database live in the directory.
    delete daemon_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << daemon_->stderr_text(); }

  static fs::path socket() { return dir_->path() / ".orv/daemon.sock"; }
  // The newline ends the request. A missing or empty reply becomes a plain string and unparseable
  // text a discarded value, so a table row fails as a mismatch and not by an exception.
  static json ask(const json& request) {
    auto r = exchange_raw(socket(), request.dump() + "\n", 15s);
    if (!r || r->empty()) return json("<no reply>");
    return json::parse(*r, nullptr, false);
  }

  static TempDir* dir_;
  static DaemonProcess* daemon_;
  static bool ready_;
};
TempDir* DaemonSearch::dir_ = nullptr;
DaemonProcess* DaemonSearch::daemon_ = nullptr;
bool DaemonSearch::ready_ = false;

json search(const json& payload) { return json{{"cmd", "search"}, {"payload", payload}}; }

TEST_F(DaemonSearch, RefusalsAndEmptyAnswers) {
  // The last row's raw string needs the delimiter j, since its text contains )" after UTC. In the
  // fourth row both principal and date are well formed, so only their combination can be refused.
  struct Case {
    json request;
    std::string reply;
  } cases[] = {
      {json{{"cmd", "search"}}, R"({"error":"missing payload","ok":false})"},
      {search({{"query", "   "}}), R"({"data":{"results":[]},"ok":true})"},
      {search({{"query", "tea"}, {"principal", "principal:member:x"}}),
       R"({"error":"principal principal:member:x is not a valid member or brand principal","ok":false})"},
      {search({{"query", "tea"},
               {"principal", "principal:member:ada:m_0123456789abcdef01234567"},
               {"as_of", "2026-01-01"}}),
       R"({"error":"as_of is not supported with a principal-scoped search","ok":false})"},
      {search({{"query", "tea"}, {"as_of", "soon"}}),
       R"j({"error":"search failed: as_of \"soon\": use YYYY-MM-DD or YYYY-MM-DD HH:MM:SS (UTC)","ok":false})j"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.request), json::parse(c.reply)) << c.request;
}

TEST_F(DaemonSearch, BothRoadsAndTheLimit) {
  json ada = ask(search({{"query", "tea"}, {"principal", "principal:person:ada"}, {"fast", true}}));
  ASSERT_EQ(ada["ok"], true) << ada;
  EXPECT_EQ(ada["data"]["principal_filtered"], true);
  // Without this check an empty result would pass the loop below unseen.
  ASSERT_FALSE(ada["data"]["results"].empty()) << ada;
  for (const auto& hit : ada["data"]["results"])
    EXPECT_EQ(hit["principal_id"], "principal:person:ada") << hit;

  json all = ask(search({{"query", "tea"}, {"fast", true}}));
  ASSERT_EQ(all["ok"], true) << all;
  EXPECT_FALSE(all["data"].contains("principal_filtered"));
  EXPECT_EQ(all["data"]["results"].size(), 3u) << all;

  // The same query gave three hits above, so a single hit shows that top_k 0 is raised to 1.
  json one = ask(search({{"query", "tea"}, {"fast", true}, {"top_k", 0}}));
  ASSERT_EQ(one["ok"], true) << one;
  EXPECT_EQ(one["data"]["results"].size(), 1u) << one;
}

// Each socket closes without reading. Writing to a closed peer raises SIGPIPE, which by default
// ends a process, so the final search must still be answered.
TEST_F(DaemonSearch, ClientThatHangsUpLeavesTheDaemonServing) {
  for (int i = 0; i < 5; ++i) {
    const int fd = testing::connect_unix(socket());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testing::send_all(fd, search({{"query", "tea"}}).dump() + "\n"));
    ::close(fd);
  }
  json after = ask(search({{"query", "tea"}, {"fast", true}}));
  EXPECT_EQ(after["ok"], true) << after;
}

}  // namespace
}  // namespace orv
