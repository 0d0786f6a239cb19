// The prompt cache in front of the search, on a real memory.db: keys, hits
// and misses, what is and is not cached, and the daemon search over a real
// Unix socket answered by a stand-in daemon.
#include "memory_cache/search_with_cache.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>


#include <atomic>
#include <cstring>
#include <thread>

#include "brain/presence.h"
#include "channel/socket_endpoint.h"
#include "db/database.h"
#include "memory/search_result.h"
#include "sqlite/sqlite.h"
#include "support/lost_statement.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory_cache {
namespace {

using orv::testing::exec;
using orv::testing::one;

// The place and work most tests ask from. Its three fields give the key the prefix
// "Testing:orv:/w/orv:", so a key built with here() names the same row a search asked with here()
// uses.
brain::Presence here() {
  brain::Presence p;
  p.cwd = "/w/orv";
  p.project_name = "orv";
  p.activity_type = "Testing";
  return p;
}

// The text is built from r.chunk_id because `id` has already been moved from; hits with different
// ids therefore differ in text too.
memory::SearchResult hit(std::string id, double score) {
  memory::SearchResult r;
  r.chunk_id = std::move(id);
  r.path = "MEMORY.md";
  r.text = "text of " + r.chunk_id;
  r.score = score;
  return r;
}

TEST(PromptCacheKey, Form) {
  // sha256("abc") = ba7816bf8f01cfea…
  EXPECT_EQ(prompt_cache_key(here(), "abc", 5, std::nullopt, std::nullopt, true),
            "Testing:orv:/w/orv:ba7816bf8f01|top_k=5|fast=1");
  // Activity type and project name stay empty, yet their colons remain, so the expected key starts
  // with "::/w:".
  brain::Presence bare;
  bare.cwd = "/w";
  EXPECT_EQ(prompt_cache_key(bare, "abc", 4, std::string("notes"), std::string("p1"), false),
            "::/w:ba7816bf8f01|scope=notes|project=p1|top_k=4|fast=0");
}

TEST(PromptCacheKey, WhatSharesAKeyAndWhatNot) {
  // `fast` is held at true, so two keys from this helper can differ only by text, limit, scope or
  // project.
  const auto key = [](std::string_view text, std::size_t limit, std::optional<std::string> scope,
                      std::optional<std::string> project) {
    return prompt_cache_key(here(), text, limit, scope, project, true);
  };
  const std::string base = key("my tea", 5, std::nullopt, std::nullopt);
  // An absent scope, "web" and "" are one and the same question, and so are an absent project and
  // "".
  EXPECT_EQ(key("my tea", 5, "web", std::nullopt), base);
  EXPECT_EQ(key("my tea", 5, "", std::nullopt), base);
  EXPECT_EQ(key("my tea", 5, std::nullopt, ""), base);
  // Scope and text are compared exactly: "Web" is not the default scope, and neither letter case
  // nor a leading space in the text is folded away.
  for (const std::string& other :
       {key("my tea", 5, "Web", std::nullopt), key("my tea", 5, std::nullopt, "orv"),
        key("My tea", 5, std::nullopt, std::nullopt), key(" my tea", 5, std::nullopt, std::nullopt),
        key("my tea", 4, std::nullopt, std::nullopt)})
    EXPECT_NE(other, base);
}

TEST(PromptCacheKey, PreviewCutsAtACharacterBoundary) {
  const std::string ascii(70, 'k');
  EXPECT_EQ(key_preview(ascii), std::string(60, 'k'));
  EXPECT_EQ(key_preview("short"), "short");
  // "é" takes bytes 59 and 60 (0-based): the cut falls inside it.
  const std::string split = std::string(59, 'k') + "\xc3\xa9" + "tail";
  // The string has 65 bytes. Cutting at 60 would keep the first byte of "é" alone, so the preview
  // steps back to 59.
  EXPECT_EQ(key_preview(split), std::string(59, 'k'));
  // Ending exactly on a boundary keeps the whole character.
  const std::string whole = std::string(58, 'k') + "\xc3\xa9" + "tail";
  // Here 58 + 2 bytes end at exactly 60, so nothing has to be given up.
  EXPECT_EQ(key_preview(whole), whole.substr(0, 60));
}

using orv::testing::lose_a_statement_to_an_interrupt;

class CachedSearch : public orv::testing::MemoryDbTest {
 protected:
  // A stand-in search that counts its calls and records the limit asked.
  MissSearch counting(Result<Hits> answer) {
    // `answer` is captured by value, so each call gives the same result after the argument is
    // gone; `this` is captured for the counters, so the search must not outlive the fixture.
    return [this, answer](std::string_view, std::size_t limit, const std::optional<std::string>&,
                          const std::optional<std::string>&) {
      ++calls_;
      last_limit_ = limit;
      return answer;
    };
  }

  // Asks with no writer, so lookup and store both go through *db_, and with neither scope nor
  // project.
  Result<Hits> ask(std::string_view text, std::size_t limit, const MissSearch& search) {
    return search_with_cache(*db_, nullptr, here(), text, limit, std::nullopt, std::nullopt,
                             search);
  }

  // Shared by every search made in one test, whichever lambda runs; tests that loop set it back to
  // 0 for each pass.
  int calls_ = 0;
  std::size_t last_limit_ = 0;
};

TEST_F(CachedSearch, RepeatIsAnsweredFromOneRow) {
  orv::testing::ScopedEnv debug("DEBUG", "1");
  const auto search = counting(Hits{hit("b", 0.9), hit("a", 0.5)});

  ::testing::internal::CaptureStderr();
  auto first = ask("what is my tea", 3, search);
  auto second = ask("what is my tea", 3, search);
  // Both counts are taken before the wider question below, which adds a call and a row of its own.
  const int calls_for_two = calls_;
  const std::string rows_for_two = one(*db_, "SELECT count(*) FROM memory_cache");
  // Another limit is another question.
  auto wider = ask("what is my tea", 5, search);
  // The capture ends before the first ASSERT, since a failing ASSERT returns from the test and
  // would leave stderr captured.
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first && second);
  EXPECT_EQ(calls_for_two, 1);
  // Equality covers the whole list, so the trip through the stored JSON must keep the fields and
  // the order, not just the ids.
  EXPECT_EQ(*second, *first);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[0].chunk_id, "b");
  EXPECT_EQ(rows_for_two, "1");
  // This key is 46 bytes long (19 of prefix, 12 hex digits, 8 for "|top_k=3", 7 for "|fast=1"), so
  // the 60-byte preview shows it whole.
  const std::string key = prompt_cache_key(here(), "what is my tea", 3, {}, {}, true);
  EXPECT_NE(err.find("[memory_cache] MISS key=" + key.substr(0, 60) +
                     " (4 words) — running full search\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[memory_cache] HIT key=" + key.substr(0, 60) + " (2 results, 4 words)\n"),
            std::string::npos)
      << err;

  ASSERT_TRUE(wider);
  EXPECT_EQ(calls_, 2);
  // The limit reaches a search given by the caller unchanged.
  EXPECT_EQ(last_limit_, 5u);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "2");
}

TEST_F(CachedSearch, QuietWithoutDebug) {
  orv::testing::ScopedEnv debug("DEBUG", nullptr);
  const auto search = counting(Hits{hit("a", 0.5)});
  ::testing::internal::CaptureStderr();
  // The first question misses and the second hits, so the check below covers the messages of both
  // paths.
  ASSERT_TRUE(ask("tea", 5, search));
  ASSERT_TRUE(ask("tea", 5, search));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CachedSearch, AListCutShortByAnInterruptIsNotKept) {
  // A search that succeeds with a list but had a statement stopped on the way: the result alone
  // doesn't show that it may be short.
  MissSearch cut = [this](std::string_view, std::size_t, const std::optional<std::string>&,
                          const std::optional<std::string>&) -> Result<Hits> {
    ++calls_;
    lose_a_statement_to_an_interrupt();
    return Hits{hit("a", 0.5)};
  };
  // The short list still goes to the caller; only the store is left out.
  auto short_list = ask("tea", 5, cut);
  ASSERT_TRUE(short_list);
  EXPECT_EQ(short_list->size(), 1u);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");

  auto whole = ask("tea", 5, counting(Hits{hit("a", 0.5), hit("b", 0.4)}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 2u);
  // One call by `cut` and one by the counting search: had the short list been stored, the second
  // question would have been a hit and the count would stay at 1.
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
}

TEST_F(CachedSearch, EmptyListsAreCachedFailuresAreNot) {
  // "Nothing found" is a valid answer and gets a row, so the repeat below is served without a
  // second call.
  const auto empty = counting(Hits{});
  ASSERT_TRUE(ask("nothing here", 5, empty));
  auto again = ask("nothing here", 5, empty);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(calls_, 1);

  const auto broken = counting(fail("no such table: memory_chunks"));
  auto failed = ask("something else", 5, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such table: memory_chunks");
  // The one row is that of the empty list; the failed search added none.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
}

TEST_F(CachedSearch, DamagedRowIsAMissAndIsOverwritten) {
  const std::string key = prompt_cache_key(here(), "tea", 5, {}, {}, true);
  // Three kinds of damage: text that is no JSON, a list whose chunk_id has the wrong type, and a
  // valid list with something after it.
  for (const char* damaged : {"not json", "[{\"chunk_id\": 1}]", "[] trailing"}) {
    SCOPED_TRACE(damaged);
    exec(*db_, "DELETE FROM memory_cache");
    // The time lies far ahead so that the row's age can't be the reason for the miss; only the
    // damaged text can.
    exec(*db_, "INSERT INTO memory_cache VALUES ('" + key + "', '" + damaged +
                   "', '2999-01-01 00:00:00')");
    calls_ = 0;
    auto hits = ask("tea", 5, counting(Hits{hit("fresh", 1.0)}));
    ASSERT_TRUE(hits);
    EXPECT_EQ(calls_, 1);
    // LIKE yields 1 once the new list stands in the row that held the damaged text.
    EXPECT_EQ(one(*db_, "SELECT memories_json LIKE '%\"fresh\"%' FROM memory_cache"), "1");
  }
}

TEST_F(CachedSearch, WriterHandleTakesTheStore) {
  // A separate database file, so the table that gains the row tells which handle did the store.
  auto writer = db::Database::new_memory((dir_.path() / "other.db").string());
  ASSERT_TRUE(writer);
  auto hits = search_with_cache(*db_, writer->get(), here(), "tea", 5, std::nullopt,
                                std::nullopt, counting(Hits{hit("a", 1)}));
  ASSERT_TRUE(hits);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
  EXPECT_EQ(one(**writer, "SELECT count(*) FROM memory_cache"), "1");
}

// A sync that writes chunks and clears the cache while a search runs: the
// list read before the write is answered but not kept, or it would stand
// for the whole time to live in place of the new chunks. Both ways a daemon
// is wired: one handle for reads and writes, and a read-only reader beside
// the writer.
TEST_F(CachedSearch, AListReadBeforeASyncsWriteIsNotKept) {
  // A second handle on the same file as db_, so a write through db_ has to be noticed from another
  // connection.
  auto readonly = db::Database::new_memory_readonly((dir_.path() / "memory.db").string());
  ASSERT_TRUE(readonly) << readonly.error().chain();
  for (db::Database* reader : {db_.get(), readonly->get()}) {
    SCOPED_TRACE(reader == db_.get() ? "one handle" : "a read-only reader");
    // Both tables are emptied because the second pass inserts the same chunks again and counts its
    // own rows.
    exec(*db_, "DELETE FROM memory_cache; DELETE FROM memory_chunks");
    calls_ = 0;
    MissSearch racing = [this](std::string_view, std::size_t, const std::optional<std::string>&,
                               const std::optional<std::string>&) -> Result<Hits> {
      ++calls_;
      // Only the first call plays the sync. The second leaves the database alone, so its list has
      // no reason to be refused.
      if (calls_ == 1) {
        exec(*db_, orv::testing::kTeaChunksSql);
        // With the cache cleared during the search, a store that paid no heed to the sync would
        // leave one row, which the count of 0 below rules out.
        exec(*db_, "DELETE FROM memory_cache");
      }
      return Hits{};
    };
    auto first = search_with_cache(*reader, db_.get(), here(), "tea", 5, std::nullopt, std::nullopt, racing);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
    // The next question searches again, and its list is kept.
    ASSERT_TRUE(search_with_cache(*reader, db_.get(), here(), "tea", 5, std::nullopt, std::nullopt, racing));
    // Two calls mean the first list was not served again, although the question was the same.
    EXPECT_EQ(calls_, 2);
    EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
  }
}

TEST_F(CachedSearch, ListThatCannotBeWrittenIsReturnedUncached) {
  // The byte 0xff can't occur in UTF-8, so this id can't be written as JSON text. The caller still
  // gets the hit.
  auto hits = ask("tea", 5, counting(Hits{hit("bad\xff", 1)}));
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
}

// The whole road on a real memory.db: no runtime, so the in-process recall
// answers from the keyword leg, and the repeat from the cache.
TEST_F(CachedSearch, InProcessRecallThenHit) {
  // The variables are cleared because the outside environment could change the road taken:
  // ORV_WORKER_SOCKET_SEARCH would send the question to the daemon, and ORV_MEMORY_TOP_K could
  // replace the limit.
  orv::testing::EnvGuard env;
  env.set("ORT_DYLIB_PATH", nullptr);
  env.set("ORV_WORKER_SOCKET_SEARCH", nullptr);
  env.set("ORV_MEMORY_TOP_K", nullptr);
  env.set("DEBUG", "1");
  // Only the first chunk shares words with "favourite tea", so it has to come first in the result.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES "
       "('m:1:a', 'MEMORY.md', 1, 1, 'My favourite tea is genmaicha', 'a', 'm'), "
       "('m:2:b', 'MEMORY.md', 2, 2, 'The deploy window opens on Tuesday', 'b', 'm')");
  ::testing::internal::CaptureStderr();
  auto first = search_with_cache(*db_, nullptr, here(), "favourite tea", 5, std::nullopt,
                                 std::nullopt);
  auto second = search_with_cache(*db_, nullptr, here(), "favourite tea", 5, std::nullopt,
                                  std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error().chain();
  ASSERT_TRUE(second) << second.error().chain();
  ASSERT_FALSE(first->empty()) << err;
  EXPECT_EQ((*first)[0].chunk_id, "m:1:a");
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
  EXPECT_NE(err.find("[memory_cache] HIT key="), std::string::npos) << err;
}

// A daemon stand-in on a real Unix socket: answers one connection with
// `reply` and keeps the request line it read.
class FakeDaemon {
 public:
  // Binds and listens before the thread starts, so a client may connect as soon as the constructor
  // returns, even if accept has not been reached yet.
  FakeDaemon(const std::filesystem::path& root, std::string reply) : reply_(std::move(reply)) {
    std::filesystem::create_directories(root / ".orv");
    // Bound where the daemon itself binds: a path too long for a socket
    // address moves to its short stand-in.
    auto endpoint = channel::socket_endpoint(root / ".orv" / "daemon.sock", true);
    EXPECT_TRUE(endpoint);
    const std::string path = endpoint ? endpoint->string() : std::string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `addr` was zeroed above, so the bytes after the copied path already hold the ending NUL.
    std::memcpy(addr.sun_path, path.data(), path.size());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    // Started last, since the thread reads listener_ and reply_ and writes request_.
    thread_ = std::thread([this] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // One byte at a time, so reading stops right at the newline; an early end of the stream
      // stops it too.
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') request_ += c;
      // A reply is one line, so the newline tells the client that it is complete.
      const std::string line = reply_ + "\n";
      (void)!::write(fd, line.data(), line.size());
      ::close(fd);
    });
  }
  // If nobody connected, the thread still waits in accept; on Linux the shutdown makes that call
  // return, so join can finish. The descriptor is closed only after the join, when the thread no
  // longer uses it.
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // Joins first, so request_ is complete and no longer written when it is handed out. It waits
  // until one connection has been served, so call it after the search.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::string reply_;
  std::string request_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(DaemonSearch, SendsTheSearchAndReadsTheResults) {
  orv::testing::TempDir dir;
  orv::testing::ScopedEnv project("ORV_PROJECT_PATH", dir.path().c_str());
  FakeDaemon daemon(dir.path(),
                    R"({"ok":true,"data":{"results":[{"chunk_id":"c2","path":"p","text":"t","score":0.7},)"
                    R"({"chunk_id":"c1","path":"p","text":"u","score":0.9}]}})");
  // An empty project and the scope "web" are sent as given; only the cache key treats them as
  // absent.
  auto hits = daemon_search("my \"tea\"", 4, std::string("web"), std::string(""));
  ASSERT_TRUE(hits) << hits.error().chain();
  ASSERT_EQ(hits->size(), 2u);
  // The reply lists score 0.7 before 0.9, which shows that the daemon's order is kept and not
  // sorted again.
  EXPECT_EQ((*hits)[0].chunk_id, "c2");
  EXPECT_EQ((*hits)[1].score, 0.9);
  // An exact comparison of text: members stand in alphabetical order, and the quotes in the query
  // are escaped.
  EXPECT_EQ(daemon.request(),
            R"({"cmd":"search","payload":{"project":"","query":"my \"tea\"","scope":"web","top_k":4}})");
}

TEST(DaemonSearch, OptionalMembersStayOutAndDeepProjectsAreReached) {
  orv::testing::TempDir dir;
  // Deep enough that the socket path does not fit a socket address.
  const auto root = dir.path() / std::string(60, 'p') / std::string(60, 'q');
  // The two folders and "/.orv/daemon.sock" take 139 bytes even without the temporary folder,
  // while a Unix socket address on Linux holds 108.
  orv::testing::ScopedEnv project("ORV_PROJECT_PATH", root.c_str());
  FakeDaemon daemon(root, R"({"ok":true,"data":{"results":[]}})");
  auto hits = daemon_search("q", 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(hits) << hits.error().chain();
  EXPECT_TRUE(hits->empty());
  // Absent options leave no member behind, not even a null.
  EXPECT_EQ(daemon.request(), R"({"cmd":"search","payload":{"query":"q","top_k":10}})");
}

TEST(DaemonSearch, FailuresAreErrors) {
  struct Case {
    const char* reply;
    // The start of the expected error chain. An empty text fits every error, so the last two cases
    // check only that the call fails.
    const char* error_starts;
  };
  for (const Case& c : {
           Case{R"({"ok":false,"error":"search exploded"})", "search exploded"},
           Case{R"({"ok":false})", "unknown error"},
           Case{R"({"ok":true,"data":{"hits":[]}})", "missing results field"},
           Case{R"({"ok":true,"data":[]})", "missing results field"},
           Case{R"({"ok":true,"data":{"results":{"chunk_id":"x"}}})", ""},
           Case{R"({"ok":true,"data":{"results":[{"chunk_id":"x"}]}})", ""},
       }) {
    SCOPED_TRACE(c.reply);
    // Each case gets its own folder and daemon, since a FakeDaemon answers a single connection.
    orv::testing::TempDir dir;
    orv::testing::ScopedEnv project("ORV_PROJECT_PATH", dir.path().c_str());
    FakeDaemon daemon(dir.path(), c.reply);
    auto hits = daemon_search("q", 3, std::nullopt, std::nullopt);
    ASSERT_FALSE(hits);
    EXPECT_TRUE(hits.error().chain().starts_with(c.error_starts)) << hits.error().chain();
  }
}

TEST(DaemonSearch, NoDaemonGivesAnErrorAndNothingCached) {
  orv::testing::TempDir dir;
  orv::testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", dir.path().c_str());
  // Chooses the socket road, while the fresh folder has no daemon listening.
  env.set("ORV_WORKER_SOCKET_SEARCH", "1");
  env.set("DEBUG", "1");
  auto db = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(db);
  ::testing::internal::CaptureStderr();
  auto hits = search_with_cache(**db, nullptr, here(), "tea", 5, std::nullopt, std::nullopt);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The error goes back to the caller; the search does not turn to the in-process recall by
  // itself.
  ASSERT_FALSE(hits);
  EXPECT_NE(hits.error().chain().find("daemon not running"), std::string::npos)
      << hits.error().chain();
  EXPECT_NE(err.find("[memory_cache] daemon socket search failed"), std::string::npos) << err;
  EXPECT_EQ(one(**db, "SELECT count(*) FROM memory_cache"), "0");
}

}  // namespace
}  // namespace orv::memory_cache
