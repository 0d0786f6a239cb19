// The daemon-first search against real sockets in a temporary project: what
// it sends, how it narrows and marks the rows that come back, and how it
// words each way the daemon can fail to answer.
#include "daemon_search/search_via_daemon.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "memory/vault_store.h"
#include "memory/vaults.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"
#include "util/json_instances.h"

namespace orv::daemon_search {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// These fragments are matched inside longer error texts by the tables below, so a change to the
// wording in the search has to be repeated here.
constexpr std::string_view kNotListening = "No daemon is listening — start it with ./start-orv.sh";
constexpr std::string_view kRunning = "The daemon is RUNNING and did not answer in time.";

// A daemon stand-in at <project>/.orv/daemon.sock: records each request
// line and answers it with `reply` (or, with none, never answers).
class StandIn {
 public:
  // The listener is declared last, so it is built after the reply, the mutex and the request list
  // and destroyed before them; its callback uses all three.
  StandIn(const fs::path& socket, std::optional<std::string> reply)
      : reply_(std::move(reply)), listener_(socket, 8, [this](int fd) { serve(fd); }) {}

  // Returns a copy taken under the lock, because serve appends while the test's own thread is
  // blocked in the search or already checking results.
  std::vector<json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Without a reply the connection is held open until the listener stops. Closing it sooner would
  // show the client an end of stream instead of the silence the busy test needs.
  void serve(int fd) {
    if (!reply_) {
      while (!listener_.stopping()) std::this_thread::sleep_for(5ms);
      ::close(fd);
      return;
    }
    // The request is recorded before the answer goes out, so once a search has returned with that
    // answer, requests() already holds it.
    const std::string line = testing::read_first_line(fd);
    {
      std::lock_guard lock(mutex_);
      // The non-throwing parse turns a malformed line into a discarded value, which then fails the
      // test's comparison instead of throwing inside the callback.
      requests_.push_back(json::parse(line, nullptr, false));
    }
    // The newline ends the one-line answer. MSG_NOSIGNAL on the send keeps a client that has
    // already hung up from killing the test process with SIGPIPE.
    const std::string out = *reply_ + "\n";
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  std::optional<std::string> reply_;
  std::mutex mutex_;
  std::vector<json> requests_;
  testing::UnixListener listener_;
};

// Binds a Unix socket at `path` and closes it: the file stays behind with
// nobody listening, and open(2) refuses it even to root.
void leave_socket_file(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the buffer into a zeroed struct keeps the path terminated. The path
  // has to fit in sun_path, which is short, so project directories must not be nested deeply.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  // A fatal assertion returns from this helper only, not from the calling test, and it is the
  // reason the function must return void.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
  ::close(fd);
}

// A minimal hit with neither principal_id nor score_breakdown. A principal filter therefore drops
// it, and tests about superseded rows have to add the breakdown themselves.
json row(std::string id, double score = 0.5) {
  return json{{"chunk_id", std::move(id)}, {"path", "MEMORY.md"}, {"text", "t"}, {"score", score}};
}

// Wraps rows in the success envelope, ok plus data.results. dump() without an indent stays on one
// line, which the newline-ended exchange relies on.
std::string ok_reply(const json& rows) { return json{{"ok", true}, {"data", {{"results", rows}}}}.dump(); }

// Gives each test its own project directory and points ORV_PROJECT_PATH at it, so the search finds
// the test's socket and not that of a real daemon. A StandIn can bind only after SetUp has made
// the .orv directory.
class SearchViaDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    fs::create_directories(dir_.path() / ".orv");
  }
  // The reply limit belongs to the whole process, so a test that shortened it would otherwise pass
  // its short wait on to the tests after it.
  void TearDown() override { set_reply_limit_for_tests(0ms); }

  fs::path socket() const { return dir_.path() / ".orv" / "daemon.sock"; }
  fs::path memory_db() const { return dir_.path() / "memory.db"; }
  // Leaves the limit at its default of 10, which is where the top_k of 10 in the plain payload
  // case comes from.
  SearchRequest request(std::string query = "tea") const {
    SearchRequest r;
    r.query = std::move(query);
    r.memory_db = memory_db();
    return r;
  }
  // A failed open records a non-fatal failure and gives null, so callers that go on to use the
  // handle assert on it first. Each call opens memory.db anew, giving a separate handle on the
  // same file.
  db::DatabasePtr open_memory() const {
    auto db = db::Database::new_memory(memory_db().string());
    EXPECT_TRUE(db) << db.error().chain();
    return db ? *db : nullptr;
  }

  testing::TempDir dir_;
  testing::EnvGuard env_;
};

// Each row breaks one rule of the request and expects the exact message. The third shows that
// quotes inside a bad principal id come back escaped, the last that tabs and spaces alone count as
// an empty query even with a valid principal.
TEST_F(SearchViaDaemon, RefusalsComeBeforeAnythingIsSent) {
  struct Case {
    std::string query;
    std::optional<std::string> principal;
    std::optional<std::string> as_of;
    std::string error;
  } cases[] = {
      {"   ", std::nullopt, std::nullopt, "empty query — pass a non-empty search string"},
      {"tea", "principal:self:me", std::nullopt,
       "principal-scoped search needs a non-self principal id, got \"principal:self:me\""},
      {"tea", "not a \"principal\"", std::nullopt,
       "principal-scoped search needs a non-self principal id, got \"not a \\\"principal\\\"\""},
      {"tea", "principal:circle:family", "2026-01-01", "--as-of is not supported with --principal"},
      {" \t ", "principal:circle:family", std::nullopt, "empty query — pass a non-empty search string"},
  };
  StandIn daemon(socket(), ok_reply(json::array()));
  for (const auto& c : cases) {
    SearchRequest r = request(c.query);
    r.principal = c.principal;
    r.as_of = c.as_of;
    auto rows = search_via_daemon(r);
    ASSERT_FALSE(rows) << c.error;
    EXPECT_EQ(rows.error().chain(), c.error);
  }
  // One listener serves the whole table, so a single empty list at the end covers every case.
  EXPECT_TRUE(daemon.requests().empty());
}

TEST_F(SearchViaDaemon, PayloadCarriesOnlyWhatWasAskedAndTheFetchSize) {
  struct Case {
    std::string name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing; each
    // takes the default request by value and returns it changed.
    SearchRequest (*make)(SearchRequest);
    json payload;
  } cases[] = {
      {"plain, query sent untrimmed",
       [](SearchRequest r) {
         r.query = "  tea  ";
         return r;
       },
       {{"query", "  tea  "}, {"top_k", 10}}},
      {"limit 0 asks for one",
       [](SearchRequest r) {
         r.limit = 0;
         return r;
       },
       {{"query", "tea"}, {"top_k", 1}}},
      {"limit 80 asks for 50",
       [](SearchRequest r) {
         r.limit = 80;
         return r;
       },
       {{"query", "tea"}, {"top_k", 50}}},
      {"every switch, empty project left out",
       [](SearchRequest r) {
         r.limit = 3;
         r.fast = true;
         r.include_archived = true;
         r.as_of = "2026-01-01";
         // An empty project counts as none given: the expected payload has no project key at all,
         // rather than an empty string.
         r.project = "";
         return r;
       },
       {{"query", "tea"}, {"top_k", 3}, {"fast", true}, {"include_archived", true}, {"as_of", "2026-01-01"}}},
      {"a vault fetches 50",
       [](SearchRequest r) {
         // Vault membership is checked on this side after the rows arrive, so the search asks for
         // the full 50; fetching only 2 could leave too few once non-members are dropped.
         r.limit = 2;
         r.vault = "work";
         r.project = "p1";
         return r;
       },
       {{"query", "tea"}, {"top_k", 50}, {"project", "p1"}}},
      {"a principal drops the vault and keeps the limit",
       [](SearchRequest r) {
         // With a principal set the vault has no effect: neither its name nor its larger fetch
         // appears, and top_k stays at the limit of 2.
         r.limit = 2;
         r.vault = "work";
         r.principal = "principal:circle:family";
         return r;
       },
       {{"query", "tea"}, {"top_k", 2}, {"principal", "principal:circle:family"}}},
  };
  ASSERT_TRUE(open_memory());
  // The vault has to exist, because a search naming an unknown vault ends in an error instead of a
  // request to check.
  ASSERT_TRUE(memory::vaults::create(*open_memory(), "work", memory::vaults::VaultRules{}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn daemon(socket(), ok_reply(json::array()));
    auto rows = search_via_daemon(c.make(request()));
    ASSERT_TRUE(rows) << rows.error().chain();
    const auto sent = daemon.requests();
    ASSERT_EQ(sent.size(), 1u);
    // Whole objects are compared, so an extra key fails as surely as a missing one, for example a
    // fast: false sent although nobody asked for it. Key order does not matter.
    EXPECT_EQ(sent[0], (json{{"cmd", "search"}, {"payload", c.payload}}));
    // Binding a Unix socket fails on a path that already exists, so the file is removed before the
    // next case binds the same one.
    fs::remove(socket());
  }
}

TEST_F(SearchViaDaemon, RowsAreReadCutAndFilteredByPrincipal) {
  struct Case {
    std::string name;
    std::string reply;
    std::size_t limit;
    std::optional<std::string> principal;
    std::vector<std::string> ids;
  } cases[] = {
      {"no results member", json{{"ok", true}, {"data", json::object()}}.dump(), 10, std::nullopt, {}},
      {"results not an array", json{{"ok", true}, {"data", {{"results", "x"}}}}.dump(), 10, std::nullopt, {}},
      {"null data", R"({"ok":true})", 10, std::nullopt, {}},
      {"cut to the limit", ok_reply(json::array({row("a"), row("b"), row("c")})), 2, std::nullopt, {"a", "b"}},
      {"limit 0 keeps one", ok_reply(json::array({row("a"), row("b")})), 0, std::nullopt, {"a"}},
      {"principal keeps its own rows",
       ok_reply(json::array({row("a"), json{{"chunk_id", "b"}, {"principal_id", "principal:circle:fam"}},
                             json{{"chunk_id", "c"}, {"principal_id", "principal:circle:other"}}})),
       10, "principal:circle:fam", {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn daemon(socket(), c.reply);
    SearchRequest r = request();
    r.limit = c.limit;
    r.principal = c.principal;
    ::testing::internal::CaptureStderr();
    auto rows = search_via_daemon(r);
    // The capture is closed before the first fatal assertion, so a failing case cannot leave the
    // loop with stderr still redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rows) << rows.error().chain();
    std::vector<std::string> ids;
    for (const auto& got : *rows) ids.push_back(got.value("chunk_id", ""));
    EXPECT_EQ(ids, c.ids);
    // In the principal case row a has no principal_id and row c names another principal, so two
    // rows are dropped and only b stays. The expected text has that id and count written in, so
    // another principal case would need its own.
    if (c.principal)
      EXPECT_EQ(err, "[mem-search] principal principal:circle:fam: dropped 2 row(s) that were not that principal's\n");
    else
      EXPECT_EQ(err, "");
    fs::remove(socket());
  }
}

TEST_F(SearchViaDaemon, VaultKeepsItsLiveMembers) {
  auto db = open_memory();
  ASSERT_TRUE(db);
  // Two chunks carry the tag PREF and one carries FACT, so a vault ruled by PREF holds m1 and m2
  // but not n1.
  testing::exec(*db,
                "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag) "
                "VALUES ('m1', 'MEMORY.md', 1, 1, 'likes green tea', 'h1', 'm', 'web', 'PREF'), "
                "('m2', 'MEMORY.md', 2, 2, 'tea at four', 'h2', 'm', 'web', 'PREF'), "
                "('n1', 'MEMORY.md', 3, 3, 'tea shop on main street', 'h3', 'm', 'web', 'FACT')");
  memory::vaults::VaultRules prefs;
  prefs.tags = {"PREF"};
  ASSERT_TRUE(memory::vaults::create(*db, "prefs", prefs));
  memory::vaults::VaultRules none;
  none.tags = {"NOTHING_HAS_THIS"};
  ASSERT_TRUE(memory::vaults::create(*db, "empty", none));

  // The reply puts a non-member first and a row without a chunk_id in the middle; the vault filter
  // must drop both and keep the daemon's order for the rest.
  StandIn daemon(socket(), ok_reply(json::array({row("n1"), row("m2"), json{{"text", "no id"}}, row("m1")})));
  SearchRequest r = request();
  // A limit of 1 shows that filtering comes before the cut. Cutting first would keep only n1,
  // which the vault then rejects, and the answer would be empty instead of m2.
  r.limit = 1;
  r.vault = "prefs";
  auto one = search_via_daemon(r);
  ASSERT_TRUE(one) << one.error().chain();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]["chunk_id"], "m2");

  r.limit = 10;
  auto both = search_via_daemon(r);
  ASSERT_TRUE(both) << both.error().chain();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1]["chunk_id"], "m1");

  // A vault whose rules match no chunk must give an empty answer, not fall back to the unfiltered
  // rows.
  r.vault = "empty";
  auto nothing = search_via_daemon(r);
  ASSERT_TRUE(nothing) << nothing.error().chain();
  EXPECT_TRUE(nothing->empty());

  r.vault = "missing";
  auto unknown = search_via_daemon(r);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain(), "no vault named 'missing'");
}

TEST_F(SearchViaDaemon, SupersededAtOnlyWhenTheSearchDemotedARow) {
  auto db = open_memory();
  ASSERT_TRUE(db);
  testing::exec(*db,
                "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, superseded_at) "
                "VALUES ('old', 'MEMORY.md', 1, 1, 'tea was black', 'h1', 'm', '2026-02-01 09:00:00'), "
                "('new', 'MEMORY.md', 2, 2, 'tea is green', 'h2', 'm', NULL)");
  auto with_mult = [](std::string id, double mult) {
    json r = row(std::move(id));
    r["score_breakdown"] = {{"superseded_mult", mult}};
    return r;
  };
  {
    // Both multipliers are 1.0, so nothing was demoted and old stays unmarked although the
    // database has a time for it.
    StandIn daemon(socket(), ok_reply(json::array({with_mult("new", 1.0), with_mult("old", 1.0)})));
    auto rows = search_via_daemon(request());
    ASSERT_TRUE(rows) << rows.error().chain();
    for (const auto& got : *rows) EXPECT_FALSE(got.contains("superseded_at")) << got;
  }
  fs::remove(socket());
  // Now old comes back with a multiplier of 0.5 and gets its stored time, while new, at 1.0 and
  // with NULL in the database, stays without the key.
  StandIn daemon(socket(), ok_reply(json::array({with_mult("new", 1.0), with_mult("old", 0.5)})));
  auto rows = search_via_daemon(request());
  ASSERT_TRUE(rows) << rows.error().chain();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_FALSE((*rows)[0].contains("superseded_at"));
  EXPECT_EQ((*rows)[1]["superseded_at"], "2026-02-01 09:00:00");
}

TEST_F(SearchViaDaemon, EachDaemonFailureSaysWhyAndWhatToDo) {
  // Each case arranges files in a project where nothing listens, then looks for one fragment of
  // the message. An empty not_says skips the check that a fragment is absent; the third case uses
  // it to show that the advice to start the daemon gives way to the unreadable database.
  struct Case {
    std::string name;
    std::function<void(const fs::path& project)> arrange;
    std::string says;
    std::string not_says = {};
  } cases[] = {
      {"no socket", [](const fs::path&) {}, std::string(kNotListening)},
      {"socket file without a listener",
       [](const fs::path& project) { leave_socket_file(project / ".orv" / "daemon.sock"); },
       std::string(kNotListening)},
      {"orv-core.db that does not open", [](const fs::path& project) { leave_socket_file(project / "orv-core.db"); },
       ". orv-core.db cannot be opened, which is WHY nothing is listening — the daemon cannot start until that "
       "file is readable. Starting it will fail the same way; fix the permissions first.",
       std::string(kNotListening)},
      {"both databases that do not open",
       [](const fs::path& project) {
         // A left-over socket file stands in for an unreadable database: open(2) fails on it even
         // for root, where removing permissions would have no effect.
         leave_socket_file(project / "orv-core.db");
         leave_socket_file(project / "memory.db");
       },
       ". memory.db and orv-core.db cannot be opened"},
      {"a readable orv-core.db changes nothing",
       [](const fs::path& project) { std::ofstream(project / "orv-core.db") << ""; }, std::string(kNotListening)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project for each case keeps one case's unreadable files from changing the next one's
    // message.
    testing::TempDir project;
    env_.set("ORV_PROJECT_PATH", project.path().c_str());
    fs::create_directories(project.path() / ".orv");
    c.arrange(project.path());
    SearchRequest r = request();
    // request() fills in the fixture's memory.db, so the path is moved to this case's project;
    // otherwise the unreadable memory.db would go unnoticed.
    r.memory_db = project.path() / "memory.db";
    const auto start = std::chrono::steady_clock::now();
    auto rows = search_via_daemon(r);
    // With nobody listening the failure must be reported promptly, not after a long wait for a
    // reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_FALSE(rows);
    const std::string text = rows.error().chain();
    EXPECT_TRUE(text.starts_with("daemon search failed: connecting to ")) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (!c.not_says.empty()) {
      EXPECT_EQ(text.find(c.not_says), std::string::npos) << text;
    }
  }
}

TEST_F(SearchViaDaemon, ASilentDaemonIsBusyWithinTheLimit) {
  // Set before the search so that the wait is 300 ms; the same figure appears in the expected
  // message.
  set_reply_limit_for_tests(300ms);
  StandIn silent(socket(), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto rows = search_via_daemon(request());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().chain(),
            "daemon search failed: the daemon did not answer within 300 ms. The daemon is RUNNING and did not answer "
            "in time. It is busy — a cold embedding-model load, another client's burst, or a loaded machine; "
            "`orv-core runtime-status` and `uptime` will say which. Wait and retry. Do NOT restart: that discards any "
            "warm-up and earns this same error again.");
  // The lower bound proves that the search waited out the limit instead of failing early. The
  // upper bound leaves room for a slow machine.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST_F(SearchViaDaemon, AnErrorAnswerPointsAtRuntimeStatus) {
  // The tail is the advice expected directly after the daemon's own error text. It is chosen from
  // the words of that text, even though the daemon did answer.
  struct Case {
    std::string error;
    std::string tail;
  } cases[] = {
      {"search failed: disk I/O error",
       ". Check `orv-core runtime-status` — it distinguishes a daemon that is down from one that is up and unwell."},
      // The text rules hold for an answer too; busy wins over not running.
      {"No such file in the index", ". No daemon is listening — start it with ./start-orv.sh"},
      {"No such file; the read timed out", std::string(". ") + std::string(kRunning)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    StandIn daemon(socket(), json{{"ok", false}, {"error", c.error}}.dump());
    auto rows = search_via_daemon(request());
    ASSERT_FALSE(rows);
    const std::string text = rows.error().chain();
    // Only the start is compared, because the advice for a busy daemon runs on past the fragment
    // used here.
    EXPECT_TRUE(text.starts_with("daemon search failed: " + c.error + c.tail)) << text;
    fs::remove(socket());
  }
}

TEST_F(SearchViaDaemon, APinnedDatabaseIsSearchedInProcessAndTheSocketIsLeftAlone) {
  // Pinning is for the life of the process, so it runs in a child.
  EXPECT_EXIT(
      {
        env_.set("ORT_DYLIB_PATH", nullptr);
        env_.set("ORV_WORKER_SOCKET_SEARCH", nullptr);
        auto db = open_memory();
        testing::exec(*db,
                      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES "
                      "('a:1', 'MEMORY.md', 1, 1, 'Ada drinks genmaicha tea every morning', 'h1', 'm'), "
                      "('a:2', 'MEMORY.md', 2, 2, 'Ada keeps oolong tea at the office', 'h2', 'm')");
        StandIn daemon(socket(), ok_reply(json::array({row("from-daemon")})));
        const bool first = pin_search_db(db);
        const bool second = pin_search_db(open_memory());
        auto rows = search_via_daemon(request());
        const bool ok = first && !second && pinned_search_db() == db && rows && rows->size() == 2 &&
                        (*rows)[0].contains("score_breakdown") && daemon.requests().empty();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv::daemon_search
