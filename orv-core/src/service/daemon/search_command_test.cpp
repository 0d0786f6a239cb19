/*
 * Tests the search command from request to reply: what it refuses, how it reads payload keys,
 * which road and connection it picks, and how failures, closed clients, time limits and a full
 * pool show in the answer. The fixture builds a state over a real memory.db and a SearchRun whose
 * bodies record their jobs; tests swap in bodies that fail, throw, count or run an endless
 * statement. A body may run on the calling thread or on a pool thread, so records that overlapping
 * searches share are locked or atomic. The timing tests use latches, sleeps and short limits to
 * bring a search into the wanted state before they check it.
 */
#include "daemon/search_command.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <functional>
#include <latch>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "daemon/blocking_pool.h"
#include "daemon_link/line_protocol.h"
#include "db/database.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::daemon {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Well formed, so it passes the member check and sends a search down the principal road.
constexpr const char* kMember = "principal:member:ada:m_0123456789abcdef01234567";

json req(const json& payload) { return json{{"cmd", "search"}, {"payload", payload}}; }

// A state on a real memory.db with three read-only connections, and bodies
// that record what they were asked.
class SearchCommand : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    env_.set("ORT_DYLIB_PATH", nullptr);
    env_.set("ORV_WORKER_SOCKET_SEARCH", nullptr);
    env_.set("ORV_MEMORY_TOP_K", nullptr);
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    state_ = std::make_shared<DaemonState>();
    state_->root = dir_.path();
    state_->memory_db = db_;
    // The connections open memory.db read-only and so cannot create it; this has to come after the
    // base SetUp.
    for (int i = 0; i < 3; ++i) {
      auto ro = db::Database::new_memory_readonly((dir_.path() / "memory.db").string());
      ASSERT_TRUE(ro) << ro.error().chain();
      state_->read_pool.push_back(*ro);
    }
    // Searches through run_ use this fixture's four places instead of the process-wide pool, so
    // tests can fill the pool and count its threads.
    run_.pool = &pool_;
    // The recording bodies lock because several searches may run them at once, on client threads
    // or pool threads.
    run_.principal_body = [this](const SearchRequest& r) -> Result<Hits> {
      std::lock_guard lock(mu_);
      principal_jobs_.push_back(r);
      return Hits{};
    };
    run_.recall_body = [this](const RecallJob& r) -> Result<Hits> {
      std::lock_guard lock(mu_);
      recall_jobs_.push_back(r);
      return Hits{};
    };
  }

  json search(const json& payload) { return handle_search(req(payload), state_, run_); }

  void seed_chunks() {
    orv::testing::exec(*db_, orv::testing::kTeaChunksSql);
  }

  orv::testing::EnvGuard env_;
  StatePtr state_;
  BlockingPool pool_{4};
  SearchRun run_;
  std::mutex mu_;
  std::vector<SearchRequest> principal_jobs_;
  std::vector<RecallJob> recall_jobs_;
};

json failure(const char* message) { return json{{"error", message}, {"ok", false}}; }

// These requests are answered before search_connection() is reached, so no body runs and the
// cursor that hands out connections stays at 0. An as_of counts as given even when it is empty
// text, hence the refusal for "".
TEST_F(SearchCommand, RefusalsAndEmptyAnswersTakeNoConnection) {
  const json empty = json::parse(R"({"data":{"results":[]},"ok":true})");
  struct Case {
    json request;
    json reply;
  } cases[] = {
      {json{{"cmd", "search"}}, failure("missing payload")},
      {req("a string"), empty},
      {req(nullptr), empty},
      {req({{"top_k", 3}}), empty},
      {req({{"query", 5}}), empty},
      {req({{"query", " \t\n "}}), empty},
      // The query is judged before the principal.
      {req({{"query", ""}, {"principal", "principal:member:x"}}), empty},
      {req({{"query", "tea"}, {"principal", "  principal:member:x  "}}),
       failure("principal principal:member:x is not a valid member or brand principal")},
      {req({{"query", "tea"}, {"principal", "principal:hub:acme:member"}}),
       failure("principal principal:hub:acme:member is not a valid member or brand principal")},
      {req({{"query", "tea"}, {"principal", kMember}, {"as_of", ""}}),
       failure("as_of is not supported with a principal-scoped search")},
      {req({{"query", "tea"}, {"principal", "principal:team:core"}, {"as_of", "2026-01-01"}}),
       failure("as_of is not supported with a principal-scoped search")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handle_search(c.request, state_, run_), c.reply) << c.request;
  EXPECT_TRUE(principal_jobs_.empty());
  EXPECT_TRUE(recall_jobs_.empty());
  EXPECT_EQ(state_->read_cursor.load(), 0u);
}

// A top_k that is no non-negative integer falls back to 10, while an integer out of range is
// clamped: 0 becomes 1, 51 becomes 50, -3 becomes 10. 1e2 is a whole number but is held as a
// float, so it also gives 10.
TEST_F(SearchCommand, PayloadKeysOfTheWrongTypeCountAsAbsent) {
  struct Case {
    json top_k;
    std::size_t want;
  } cases[] = {{json(), 10}, {0, 1},   {1, 1},    {7, 7},    {50, 50},        {51, 50},
               {1000, 50},   {-3, 10}, {2.5, 10}, {"7", 10}, {json(1e2), 10}, {json(true), 10}};
  for (const auto& c : cases) {
    json payload{{"query", "  tea  "}};
    // A null in the table stands for a payload without the key, not for one that sends null.
    if (!c.top_k.is_null()) payload["top_k"] = c.top_k;
    ASSERT_EQ(search(payload), json::parse(R"({"data":{"results":[]},"ok":true})"));
    ASSERT_FALSE(recall_jobs_.empty());
    EXPECT_EQ(recall_jobs_.back().top_k, c.want) << c.top_k;
  }
  // This reference points into recall_jobs_, and the next search may make the vector reallocate,
  // so plain must be read before that search.
  const RecallJob& plain = recall_jobs_.back();
  EXPECT_EQ(plain.query, "  tea  ");  // only the emptiness test trims
  EXPECT_FALSE(plain.fast);
  EXPECT_FALSE(plain.include_archived);
  EXPECT_EQ(plain.scope, std::nullopt);
  EXPECT_EQ(plain.as_of, std::nullopt);

  search({{"query", "tea"},
          {"fast", "yes"},
          {"include_archived", 1},
          {"scope", 5},
          {"project", false},
          {"as_of", 20260101}});
  EXPECT_FALSE(recall_jobs_.back().fast);
  EXPECT_FALSE(recall_jobs_.back().include_archived);
  EXPECT_EQ(recall_jobs_.back().scope, std::nullopt);
  EXPECT_EQ(recall_jobs_.back().project, std::nullopt);
  EXPECT_EQ(recall_jobs_.back().as_of, std::nullopt);

  search({{"query", "tea"},
          {"fast", true},
          {"include_archived", true},
          {"scope", "s"},
          {"project", "p"},
          {"as_of", "2026-01-01"}});
  const RecallJob& full = recall_jobs_.back();
  EXPECT_TRUE(full.fast);
  EXPECT_TRUE(full.include_archived);
  EXPECT_EQ(full.scope, "s");
  EXPECT_EQ(full.project, "p");
  EXPECT_EQ(full.as_of, "2026-01-01");
}

// The id is trimmed before it is judged, so the padded member id reaches the job without its
// blanks. "principal:self" lacks the final colon that the self test looks for; it takes the recall
// road only because it is no valid principal id.
TEST_F(SearchCommand, PrincipalChoosesTheRoad) {
  struct Case {
    std::string given;
    std::optional<std::string> principal;  // nothing: the recall road
  } cases[] = {
      {kMember, kMember},
      {std::string("  ") + kMember + "\t", kMember},
      {"principal:hub:acme:brand", "principal:hub:acme:brand"},
      {"principal:team:core-1", "principal:team:core-1"},
      {"principal:self:me", std::nullopt},
      {"principal:self", std::nullopt},
      {"not a principal", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that a size of 1 below means this case ran its body exactly once.
    principal_jobs_.clear();
    recall_jobs_.clear();
    json reply = search({{"query", "tea"}, {"principal", c.given}, {"top_k", 4}});
    if (c.principal) {
      EXPECT_EQ(reply,
                json::parse(R"({"data":{"principal_filtered":true,"results":[]},"ok":true})"))
          << c.given;
      ASSERT_EQ(principal_jobs_.size(), 1u) << c.given;
      EXPECT_EQ(principal_jobs_[0].principal, c.principal);
      EXPECT_EQ(principal_jobs_[0].top_k, 4u);
    } else {
      EXPECT_EQ(reply, json::parse(R"({"data":{"results":[]},"ok":true})")) << c.given;
      EXPECT_EQ(recall_jobs_.size(), 1u) << c.given;
    }
  }
}

// Both roads draw from one cursor. Even turns take the principal road and odd turns the recall
// road, so over six searches each of the three connections serves both: pool[0] gets turn 0
// (principal) and turn 3 (recall). With no read connections left, the state hands out memory_db
// itself. The vector needs no lock, as each search ends before the next begins.
TEST_F(SearchCommand, ConnectionsTakenInTurn) {
  std::vector<db::Database*> used;
  run_.recall_body = [&](const RecallJob& r) -> Result<Hits> {
    used.push_back(r.db.get());
    return Hits{};
  };
  run_.principal_body = [&](const SearchRequest& r) -> Result<Hits> {
    used.push_back(r.db.get());
    return Hits{};
  };
  for (int i = 0; i < 6; ++i)
    search(i % 2 ? json{{"query", "tea"}} : json{{"query", "tea"}, {"principal", kMember}});
  const auto& pool = state_->read_pool;
  EXPECT_EQ(used, (std::vector<db::Database*>{pool[0].get(), pool[1].get(), pool[2].get(),
                                              pool[0].get(), pool[1].get(), pool[2].get()}));

  used.clear();
  state_->read_pool.clear();
  search({{"query", "tea"}});
  search({{"query", "tea"}, {"principal", kMember}});
  EXPECT_EQ(used, (std::vector<db::Database*>{db_.get(), db_.get()}));
}

TEST_F(SearchCommand, FailuresOfTheBodyAreReplies) {
  run_.recall_body = [](const RecallJob&) -> Result<Hits> { return fail("disk on fire"); };
  EXPECT_EQ(search({{"query", "tea"}}), failure("search failed: disk on fire"));
  // run_job catches the throw and keeps its message, which gets the "search task panic" prefix
  // where a returned error gets "search failed".
  run_.recall_body = [](const RecallJob&) -> Result<Hits> { throw std::runtime_error("boom"); };
  EXPECT_EQ(search({{"query", "tea"}}), failure("search task panic: boom"));
  // The pool's thread survived the throw.
  EXPECT_EQ(search({{"query", "tea"}, {"principal", kMember}}),
            json::parse(R"({"data":{"principal_filtered":true,"results":[]},"ok":true})"));
}

TEST_F(SearchCommand, RealBodiesOnBothRoads) {
  seed_chunks();
  // A default SearchRun carries search_task and recall_task; only the pool is replaced.
  SearchRun real;
  real.pool = &pool_;
  // A person id has neither the member nor the hub prefix, so it skips the stricter check and only
  // has to be a valid principal id.
  json filtered = handle_search(
      req({{"query", "tea"}, {"principal", "principal:person:ada"}, {"fast", true}}), state_, real);
  ASSERT_EQ(filtered["ok"], true) << filtered;
  EXPECT_EQ(filtered["data"]["principal_filtered"], true);
  ASSERT_FALSE(filtered["data"]["results"].empty()) << filtered;
  for (const auto& hit : filtered["data"]["results"])
    EXPECT_EQ(hit["principal_id"], "principal:person:ada") << hit;

  json all = handle_search(req({{"query", "tea"}, {"fast", true}}), state_, real);
  ASSERT_EQ(all["ok"], true) << all;
  EXPECT_FALSE(all["data"].contains("principal_filtered"));
  // The recall road filters by no principal, so all the matching chunks come back.
  EXPECT_EQ(all["data"]["results"].size(), 3u) << all;

  // The command passes as_of on unread; the recall itself rejects the text, and its message comes
  // back behind the "search failed" prefix.
  EXPECT_EQ(handle_search(req({{"query", "tea"}, {"as_of", "last week"}}), state_, real),
            failure("search failed: as_of \"last week\": use YYYY-MM-DD or YYYY-MM-DD HH:MM:SS "
                    "(UTC)"));
  json dated = handle_search(req({{"query", "tea"}, {"as_of", "2999-01-01"}}), state_, real);
  EXPECT_EQ(dated["ok"], true) << dated;
}

// A statement that never ends on its own: only an interrupt stops it.
Result<Hits> endless(db::Database& db) {
  // The recursion has no end condition and count(*) must see all its rows, so the call can return
  // only with the interrupt's error, which is passed on.
  auto n = db.with([](db::Connection& c) {
    return c.query_int(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  });
  if (!n) return fail(n.error());
  return Hits{};
}

// Covers the two reasons a running search is stopped: first the client closes its end of the
// socket, then the time limit passes. In both the reply has to come soon after the stop, although
// the statement would never finish by itself.
TEST_F(SearchCommand, ClosedClientOrTimeLimitInterruptsTheSearch) {
  std::atomic<int> ended{0};
  run_.recall_body = [&](const RecallJob& r) {
    auto out = endless(*r.db);
    ++ended;
    return out;
  };

  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  // The delay lets the search get into its endless statement before the peer closes. The watching
  // thread looks at the client every 50 ms, so it notices well within the 5 s allowed below.
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    ::close(ends[1]);
  });
  {
    ClientConnection client(ends[0]);  // found the way the socket server marks it
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(search({{"query", "tea"}}), failure("search failed: interrupted"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  closer.join();
  ::close(ends[0]);
  EXPECT_EQ(ended, 1);  // the job had ended before the reply

  // The ClientConnection is gone by now, so there is no socket to watch and only the deadline can
  // stop this search.
  run_.limit = 300ms;
  const auto start = std::chrono::steady_clock::now();
  run_.principal_body = [&](const SearchRequest& r) { return endless(*r.db); };
  EXPECT_EQ(search({{"query", "tea"}, {"principal", kMember}}),
            failure("search failed: interrupted"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // The interrupted connections serve the next search as before.
  run_.limit = kSearchLimit;
  // Asks every connection, since the two stopped searches ran on different ones. An interrupt that
  // outlasted its search would make this plain statement fail.
  for (const auto& ro : state_->read_pool)
    EXPECT_EQ(*ro->with([](db::Connection& c) { return c.query_int("SELECT 41 + 1"); }), 42);
}

// Two searches on one connection: the first is stopped at its time limit
// and keeps interrupting the connection while it winds down; the second,
// a real search over many matching chunks, loses statements to those
// interrupts. Its answer is whole or says it is not.
TEST_F(SearchCommand, ASearchBesideAnInterruptedOneIsWholeOrMarkedPartial) {
  // Adds 4000 chunks that all match the query, so the second search has enough work for interrupts
  // to hit.
  orv::testing::exec(*db_,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                     "INSERT INTO memory_chunks (id, path, text, hash, model) SELECT 'k' || i, "
                     "'memory/k' || i || '.md', 'kayak trip number ' || i || ' on the river', 'h', "
                     "'m' FROM n");
  // With a single read connection left, both searches must share it, and an interrupt meant for
  // one can reach the other.
  state_->read_pool.resize(1);
  SearchRun real;
  real.pool = &pool_;
  // Taken before the interrupted search starts, so it is the whole answer to compare with.
  const json baseline = handle_search(req({{"query", "kayak river"}, {"top_k", 10}}), state_, real);
  ASSERT_EQ(baseline["ok"], true) << baseline;
  ASSERT_EQ(baseline["data"]["results"].size(), 10u);

  std::atomic<bool> second_done{false};
  SearchRun stopped;
  stopped.pool = &pool_;
  // The limit passes almost at once, and from then on the connection is interrupted every 5 ms
  // until the body returns.
  stopped.limit = 1ms;
  stopped.principal_body = [&](const SearchRequest& r) -> Result<Hits> {
    // Many short statements, as a search winding down after its stop.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // The body ignores the errors of its statements and goes on until the second search is done,
    // which keeps the interrupts coming. The 20 s bound ends it even if that never happens.
    while (!second_done && std::chrono::steady_clock::now() < until)
      (void)r.db->with([](db::Connection& c) { return c.query_int("SELECT 1"); });
    return Hits{};
  };
  std::thread first([&] {
    EXPECT_EQ(handle_search(req({{"query", "x"}, {"principal", kMember}}), state_, stopped),
              failure("search failed: interrupted"));
  });
  // Gives the first search time to pass its 1 ms limit, so interrupts are already being sent when
  // the second one starts.
  std::this_thread::sleep_for(100ms);
  ::testing::internal::CaptureStderr();
  const json second = handle_search(req({{"query", "kayak river"}, {"top_k", 10}}), state_, real);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Has to be set before the join: the first search's body waits for it and would otherwise run to
  // its 20 s bound.
  second_done = true;
  first.join();

  ASSERT_EQ(second["ok"], true) << second;
  // Timing decides which branch is taken. If one of the three runs gets through uncut, the hits
  // must equal the baseline; if all three are cut, the reply must carry the mark and the notice
  // must be on stderr.
  if (second["data"].contains("recall_degraded")) {
    EXPECT_EQ(second["data"]["recall_degraded"], "interrupted");
    EXPECT_NE(err.find("[search] every run was cut short by an interrupt sent to another search "
                       "on its connection — answering the hits marked partial\n"),
              std::string::npos)
        << err;
  } else {
    EXPECT_EQ(second["data"]["results"], baseline["data"]["results"]);
  }
}

// The socket's reply line is the encoded reply value byte for byte, on
// every road out of the command: answers of its own, failures, hits with
// texts and numbers that JSON writers differ on, the principal's mark, hits
// marked partial, and text that no writer may send.
TEST_F(SearchCommand, TheReplyLineIsTheEncodedValue) {
  // These hits gather values whose text form is easy to get wrong when written by hand: quotes,
  // backslashes, control characters, a multi-byte letter, very small and very large numbers, a
  // negative zero, and optional fields both set and unset.
  Hits odd(3);
  odd[0].chunk_id = "memory/a.md:1";
  odd[0].path = "memory/a.md";
  odd[0].text = "tea \"quoted\" \\ caf\xC3\xA9\n\t\x01\x7f";
  odd[0].score = 1e-5;
  odd[0].created_at = "2026-06-01 12:00:00";
  odd[0].score_breakdown = memory::ScoreBreakdown{};
  odd[0].score_breakdown->final_score = 1e16;
  odd[0].score_breakdown->key_hit = memory::KeyHit{"what tea", 0.1, std::nullopt, true, -0.0};
  odd[1].chunk_id = "memory/b.md:2";
  // JSON has no form for NaN; nlohmann writes null, and the direct writer has to do the same.
  odd[1].score = std::numeric_limits<double>::quiet_NaN();
  odd[1].principal_id = kMember;
  odd[2].chunk_id = "memory/c.md:3";
  odd[2].score = 3;
  odd[2].source_ref = "conv:1";
  Hits invalid(1);
  // The byte 0xFF never occurs in valid UTF-8, so encoding this hit has to fail.
  invalid[0].text = "bad \xFF";

  // A body whose statements another thread's interrupt keeps cutting: every
  // run is cut, so its hits go out partial.
  auto cut = [&](db::Database& db) {
    // The handle is fetched before the endless statement occupies the connection; the stopper then
    // interrupts through it from another thread.
    const auto handle = db.with([](db::Connection& c) { return c.interrupt_handle(); });
    std::atomic<bool> over{false};
    std::thread stopper([&] {
      while (!over) {  // an interrupt before the statement starts is lost
        std::this_thread::sleep_for(5ms);
        handle.interrupt();
      }
    });
    (void)endless(db);
    over = true;
    // The stopper uses this call's locals by reference, so it must be joined before they go out of
    // scope.
    stopper.join();
  };
  struct Case {
    const char* what;
    json payload;
    // Null where the command answers before it would run a body.
    std::function<Result<Hits>()> body;
    bool cut = false;
  } cases[] = {
      {"empty query", {{"query", " "}}, nullptr},
      {"bad principal", {{"query", "tea"}, {"principal", "principal:member:x"}}, nullptr},
      {"no hits", {{"query", "tea"}}, [] { return Hits{}; }},
      {"odd hits", {{"query", "tea"}}, [&] { return odd; }},
      {"principal", {{"query", "tea"}, {"principal", kMember}}, [&] { return odd; }},
      {"failure", {{"query", "tea"}}, []() -> Result<Hits> { return fail("disk on fire"); }},
      {"panic", {{"query", "tea"}}, []() -> Result<Hits> { throw std::runtime_error("boom"); }},
      {"partial", {{"query", "tea"}}, [&] { return odd; }, true},
      {"partial principal", {{"query", "tea"}, {"principal", kMember}}, [&] { return odd; }, true},
  };
  for (const auto& c : cases) {
    // A cut case calls cut() in each of the three runs that run_job allows, so the third one marks
    // the hits as partial. As the command runs once for the value and once for the line, such a
    // case goes through six cut runs.
    run_.recall_body = [&](const RecallJob& r) {
      if (c.cut) cut(*r.db);
      return c.body();
    };
    run_.principal_body = [&](const SearchRequest& r) {
      if (c.cut) cut(*r.db);
      return c.body();
    };
    ::testing::internal::CaptureStderr();
    const json value = search(c.payload);
    // The search runs a second time here, so the two replies can only match because the bodies
    // return the same hits on each run.
    const auto line = search_reply_line(req(c.payload), state_, run_);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(line) << c.what << ": " << line.error().message();
    EXPECT_EQ(*line, *daemon_link::encode_reply(value)) << c.what;
    // Failure replies have no "data", and at() would throw on them, so its presence is tested
    // first.
    const bool partial = value.contains("data") && value.at("data").contains("recall_degraded");
    EXPECT_EQ(partial, c.cut) << c.what << ": " << value;
  }

  run_.recall_body = [&](const RecallJob&) -> Result<Hits> { return invalid; };
  // The direct writer gives no text for these hits, so the command falls back to encoding the
  // reply value, which fails too. handle_search still returns its value; only the encoding below
  // fails.
  EXPECT_FALSE(search_reply_line(req({{"query", "tea"}}), state_, run_));
  EXPECT_FALSE(daemon_link::encode_reply(search({{"query", "tea"}})));
}

TEST_F(SearchCommand, QueuedSearchPastItsLimitNeverStarts) {
  BlockingPool one(1);
  run_.pool = &one;
  std::latch release(1);
  // Occupies the pool's only place until the latch opens, so the search has to queue.
  ASSERT_TRUE(one.post([&] { release.wait(); }));
  run_.limit = 200ms;
  // At 200 ms the waiting thread marks the search cancelled and, as its job has not started,
  // answers at once while the place is still taken.
  EXPECT_EQ(search({{"query", "tea"}}), failure("search failed: interrupted"));
  release.count_down();
  // This job is queued behind the cancelled one on a single thread. Once it has run, the cancelled
  // job has had its turn and returned without calling the body.
  std::promise<void> drained;
  ASSERT_TRUE(one.post([&] { drained.set_value(); }));
  ASSERT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(recall_jobs_.empty());
}

// A search that had to queue for a place is stopped at its limit once it
// runs, as one run at once is.
TEST_F(SearchCommand, AQueuedSearchIsStoppedOnceItRuns) {
  BlockingPool one(1);
  run_.pool = &one;
  std::latch release(1);
  ASSERT_TRUE(one.post([&] { release.wait(); }));
  std::atomic<int> ended{0};
  run_.recall_body = [&](const RecallJob& r) {
    auto out = endless(*r.db);
    ++ended;
    return out;
  };
  // The limit counts from the request, not from the start of the job: the place is freed after
  // about 100 ms, which leaves the statement some 900 ms before it is interrupted.
  run_.limit = 1s;
  // The latch is opened from another thread because the search below blocks this one.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release.count_down();
  });
  const auto start = std::chrono::steady_clock::now();
  // Here the calling thread does the watching: it sees the deadline pass, finds the job started,
  // and interrupts every 5 ms until the job reports that it is done.
  EXPECT_EQ(search({{"query", "tea"}}), failure("search failed: interrupted"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  releaser.join();
  EXPECT_EQ(ended, 1);  // it ran, and had ended before the reply
}

TEST_F(SearchCommand, FiftyConcurrentSlowSearchesStayWithinThePool) {
  std::atomic<int> now{0}, peak{0};
  run_.recall_body = [&](const RecallJob&) -> Result<Hits> {
    int n = ++now;
    // Raises peak to n unless it is already as high. A failed exchange reloads p with the current
    // peak, so the loop ends once n is stored or another thread has stored at least as much.
    for (int p = peak; n > p && !peak.compare_exchange_weak(p, n);) {
    }
    // Holds the place long enough for searches to overlap. Fifty of them through four places take
    // about 13 rounds of 30 ms, some 400 ms in all, far below the default 30 s limit.
    std::this_thread::sleep_for(30ms);
    --now;
    return Hits{};
  };
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i)
    clients.emplace_back([&] {
      if (search({{"query", "tea"}})["ok"] == true) ++answered;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 50);
  // The bound covers searches on their client's own thread as well as those on pool threads, since
  // both use up the same four places.
  EXPECT_LE(peak, 4);
  EXPECT_EQ(pool_.threads(), 4u);
}

}  // namespace
}  // namespace orv::daemon
