// The memory routes called directly: the search and the recall v2 on a real
// memory.db searched by keywords (no model can load), the recall's
// conversation scope read from a real gateway.db, and the flush's hand-off
// with its runner replaced by a recording one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_http/api.h"
#include "api_http/flush_handoff.h"
#include "api_http/routes.h"
#include "daemon/daemon_state.h"
#include "daemon/flush_command.h"
#include "db/database.h"
#include "memory/embed_seams.h"
#include "support/api_route_call.h"
#include "support/gateway_fixture.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace orv::api_http::routes::memory {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::exec;

// Calls the memory handlers directly and checks their answers together with what they log.
// MemoryRoutes fills a memory.db with three chunks that all contain "zebra" but differ in
// principal and scope, so a changed set of ids shows which rule applied. The scope chosen for a
// recall is not in the answer, so those tests read it from the captured standard error. FlushRoute
// needs no chunks: it records each job its replaced runner receives, and since the queue works on
// its own, a test waits for wait_idle before it looks at them.
class MemoryRoutes : public testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // Cleared before the base fixture starts, so settings from the shell that runs the tests
    // cannot change what a recall returns.
    for (const char* name : {"ORV_CONTINUITY_HARD_FILTER", "ORV_MEMORY_GRAPH_EXPANSION", "ORV_RECALL_TRACE",
                             "ORV_MEMORY_TOP_K", "ORV_STACK", "DEBUG", "ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH"}) {
      env_.set(name, nullptr);
    }
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Resets first, so an embedder loaded by an earlier test is not reused in place of the failing
    // loader set next.
    orv::memory::embeddings::reset_embeddings_for_testing();
    orv::memory::embeddings::set_embedder_loader(
        [](const embed_runner::ModelSpec&, const embed_runner::LoadSettings&)
            -> Result<std::unique_ptr<embed_runner::TextEmbedder>> { return fail("no model in tests"); });
    // One chunk belongs to the principal the tests ask for, one to another principal and one to
    // nobody. Their scopes differ as well: a named channel, a scope without a surface, and a
    // surface prefix with an empty name.
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id, scope) VALUES "
         "('mine', 'a.md', 'the zebra crossing near home', 'h1', 'm', 'principal:me', 'workbench:channel:general'),"
         "('theirs', 'b.md', 'a zebra at the zoo', 'h2', 'm', 'principal:other', 'web'),"
         "('nobody', 'c.md', 'zebra stripes pattern', 'h3', 'm', NULL, 'workbench:surface:')");
    // The temporary folder holds no gateway.db until a test makes one, so by default a
    // conversation lookup finds nothing.
    state_.root = dir_.path();
    state_.memory_db = db_;
  }
  void TearDown() override {
    // Takes the failing loader out again, so tests that run later in this process do not inherit
    // it.
    orv::memory::embeddings::set_embedder_loader({});
    orv::memory::embeddings::reset_embeddings_for_testing();
  }

  using Handler = ApiResponse (*)(const ApiState&, const ApiRequest&);
  ApiResponse post(Handler handler, std::string body) {
    return testing::call_route({.body = std::move(body)},
                               [&](const ApiRequest& request) { return handler(state_, request); });
  }
  // The answer and what the route wrote to standard error.
  std::pair<ApiResponse, std::string> post_logged(Handler handler, std::string body) {
    ::testing::internal::CaptureStderr();
    auto r = post(handler, std::move(body));
    return {std::move(r), ::testing::internal::GetCapturedStderr()};
  }

  // A memory.db handle on a file without the memory tables: the search
  // finds nothing there (it degrades rather than failing).
  static db::DatabasePtr blank_memory(const testing::TempDir& dir) {
    auto opened = db::Database::open_existing((dir.path() / "blank.db").string());
    EXPECT_TRUE(opened) << opened.error().message();
    // ASSERT cannot be used in a function that returns a value, so a failed open is recorded above
    // and a null handle is returned.
    return opened ? *opened : nullptr;
  }
  // Makes every recall that finds something fail: the similarity expansion
  // asks for the neighbours of its hits in a table that is gone.
  void break_expansion() {
    exec(*db_, "DROP TABLE memory_embeddings");
    // SetUp cleared this variable; the recall reaches the dropped table once the expansion is
    // switched on.
    env_.set("ORV_MEMORY_GRAPH_EXPANSION", "yes");
  }

  // Sorted, so the tests compare which chunks were found and not how they were ranked. A hit
  // without a chunk_id throws and fails the test.
  static std::vector<std::string> ids(const json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.at("chunk_id").get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::EnvGuard env_;
  ApiState state_;
};

// --- POST /api/memory/search ---

TEST_F(MemoryRoutes, SearchAnswersEveryHitWithTheDeprecationHeaders) {
  const auto [r, err] = post_logged(search, R"({"query":"zebra"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Deprecation", "true"},
      {"Sunset", "Mon, 01 Jun 2026 00:00:00 GMT"},
      {"Link", R"(</api/v2/memory/recall>; rel="successor-version"; type="application/json")"},
  };
  // Compares whole pairs in order, so a renamed, added or reordered header fails.
  EXPECT_EQ(r.headers, headers);
  // The length is made up of the target with its brackets (23), the rel part (23), the type part
  // (23) and two separators of 2 each: 73.
  EXPECT_EQ(r.headers[2].second.size(), 73u);

  const json body = json::parse(r.body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["data"]["query"], "zebra");
  const json& results = body["data"]["results"];
  EXPECT_EQ(body["data"]["count"], results.size());
  EXPECT_EQ(ids(results), (std::vector<std::string>{"mine", "nobody", "theirs"}));
  // The old search writes its hits without recall_hit, so chunk_scope appears under its own name
  // but provenance_scope must not.
  for (const auto& hit : results) {
    EXPECT_FALSE(hit.contains("source_ref")) << hit.dump();
    EXPECT_TRUE(hit.contains("chunk_scope") && hit.contains("principal_id")) << hit.dump();
    EXPECT_FALSE(hit.contains("provenance_scope")) << hit.dump();
  }
  // The body names no count, so the 10 is the reader's default.
  EXPECT_NE(err.find("[api/memory/search] (deprecated) query=\"zebra\" top_k=10\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[api/memory/search] mem_db chunk_count=3\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[api/memory/search] returned 3 results\n"), std::string::npos) << err;
}

TEST_F(MemoryRoutes, SearchTopKReachesTheRecallAndAnEmptyResultIsASuccess) {
  // The array form gives the fields by position, with the count second. Three chunks match, so a
  // single result shows that the count was applied.
  auto one = post(search, R"(["zebra", 1, null, null])");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(json::parse(one.body)["data"]["results"].size(), 1u);

  // The quotes and the newline are escapes in the posted JSON and real characters in the query.
  // The answer and the log must both escape them again, which also keeps the log entry on one
  // line.
  const auto [none, err] = post_logged(search, R"({"query":"quokka \"x\"\n"})");
  ASSERT_EQ(none.status, 200) << none.body;
  // The whole text can be compared because nlohmann's default object writes its keys in
  // alphabetical order.
  EXPECT_EQ(none.body, R"({"data":{"count":0,"query":"quokka \"x\"\n","results":[]},"ok":true})");
  EXPECT_EQ(none.headers.size(), 3u);
  EXPECT_NE(err.find(R"(query="quokka \"x\"\n" top_k=10)"), std::string::npos) << err;
}

TEST_F(MemoryRoutes, SearchFailureIs500WithoutDeprecationHeaders) {
  break_expansion();
  const auto [r, err] = post_logged(search, R"({"query":"zebra"})");
  ASSERT_EQ(r.status, 500) << r.body;
  EXPECT_TRUE(r.headers.empty());
  const json body = json::parse(r.body);
  EXPECT_EQ(body["ok"], false);
  // The chunks table is still intact, so the count is logged and the failure comes from the recall
  // after it.
  EXPECT_NE(err.find("[api/memory/search] mem_db chunk_count=3\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[api/memory/search] search error: " + body["error"].get<std::string>()), std::string::npos)
      << err;
}

TEST_F(MemoryRoutes, SearchBodyRefusalsComeBeforeAnyLogLine) {
  // The count must be a whole number that is not negative: -1 has the right type but a bad value,
  // while 1.5 has the wrong type. The array form needs all four elements, so three are refused
  // even though the object form may leave fields out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"top_k":3})", "missing field `query`"},
      {R"({"query":"q","top_k":-1})", "invalid value"},
      {R"({"query":"q","top_k":1.5})", "invalid type"},
      {R"({"query":7})", "invalid type"},
      {R"(["q", 3, null])", "struct SearchRequest with 4 elements"},
  };
  for (const auto& [body, want] : cases) {
    const auto [r, err] = post_logged(search, body);
    EXPECT_EQ(r.status, 422) << body << " -> " << r.body;
    EXPECT_NE(r.body.find(want), std::string::npos) << body << " -> " << r.body;
    // The body is read before the first log_line, so a refused request leaves no trace in the log.
    EXPECT_EQ(err, "") << body;
  }
}

// --- POST /api/v2/memory/recall ---

TEST_F(MemoryRoutes, RecallWithOnlyAQueryCarriesProvenance) {
  const auto [r, err] = post_logged(recall_v2, R"({"query":"zebra"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json body = json::parse(r.body);
  const json& data = body["data"];
  EXPECT_TRUE(data["fallback_path"].is_null());
  EXPECT_EQ(data["slo_state"], "warm");
  EXPECT_TRUE(data["latency_ms"].is_number_unsigned());
  EXPECT_EQ(ids(data["items"]), (std::vector<std::string>{"mine", "nobody", "theirs"}));
  // The three scopes cover the outcomes for the surface key: "workbench:channel:general" gives
  // "general", "web" has no surface, and "workbench:surface:" has an empty name, which counts as
  // none. The scope itself is reported for all three.
  for (const auto& hit : data["items"]) {
    const std::string id = hit["chunk_id"];
    if (id == "mine") {
      EXPECT_EQ(hit["provenance_scope"], "workbench:channel:general");
      EXPECT_EQ(hit["surface"], "general");
      EXPECT_EQ(hit["principal_id"], "principal:me");
    } else if (id == "theirs") {
      EXPECT_EQ(hit["provenance_scope"], "web");
      EXPECT_FALSE(hit.contains("surface")) << hit.dump();
    } else {
      EXPECT_EQ(hit["provenance_scope"], "workbench:surface:");
      EXPECT_FALSE(hit.contains("surface")) << hit.dump();
    }
  }
  // Shows the defaults of a body with nothing but a query: tenant self, five hits and provenance
  // on.
  EXPECT_NE(err.find("[api/v2/memory/recall] tenant=self principal=(any) scope=(none) k=5 provenance=true\n"),
            std::string::npos)
      << err;

  // The same chunks come back with their scopes still stored, so the missing keys are due to the
  // flag alone.
  auto plain = post(recall_v2, R"({"query":"zebra","provenance":false,"tenant_id":"t1"})");
  ASSERT_EQ(plain.status, 200) << plain.body;
  const json plain_items = json::parse(plain.body)["data"]["items"];
  ASSERT_EQ(plain_items.size(), 3u);
  for (const auto& hit : plain_items)
    EXPECT_FALSE(hit.contains("provenance_scope") || hit.contains("surface")) << hit.dump();
}

TEST_F(MemoryRoutes, RecallKeepsToThePrincipalAndToK) {
  auto r = post(recall_v2, R"({"query":"zebra","principal_id":"principal:me"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // A chunk without a principal stays visible to a named principal; the one that belongs to
  // somebody else drops out.
  EXPECT_EQ(ids(json::parse(r.body)["data"]["items"]), (std::vector<std::string>{"mine", "nobody"}));
  // The spaces around the word neither trip the blank check nor spoil the match.
  auto one = post(recall_v2, R"({"query":"  zebra  ","k":1})");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(json::parse(one.body)["data"]["items"].size(), 1u);
}

TEST_F(MemoryRoutes, BlankQueryIsRefusedBeforeAnything) {
  // The doubled backslashes put JSON escapes into the body, which the reader turns into a tab, a
  // newline and two wide Unicode spaces. The blank check therefore has to know more than ASCII
  // spaces.
  for (const std::string query : {"", "   ", "\\t\\n", "\\u2003\\u3000"}) {
    const auto [r, err] = post_logged(recall_v2, R"({"query":")" + query + R"("})");
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, R"({"error":"query is required","ok":false})") << query;
    // Nothing logged means that the refusal came before the scope lookup and the recall.
    EXPECT_EQ(err, "") << query;
  }
}

TEST_F(MemoryRoutes, ScopeFilterFormsGiveTheRecallsScope) {
  // The rows differ in what they store as the mode: NULL, "all", another word, and "all" in
  // capitals. The id "gone" is left out on purpose, to stand for a missing row.
  const auto gateway = testing::make_gateway_db(dir_.path());
  testing::gateway_exec(gateway,
                        "INSERT INTO gateway_conversations (id, source, scope_filter_mode) VALUES "
                        "('c-null', 'web', NULL), ('c-all', 'web', 'all'), ('c-own', 'web', 'own'), "
                        "('c-ALL', 'web', 'ALL')");
  struct Case {
    std::string filter;
    std::string scope;
    std::string mode_line;  // empty: no lookup line
  };
  // NULL and "all" lift the restriction. "own", "ALL" and the missing row keep the recall inside
  // the conversation, with the id as its scope. Of two surfaces the first is taken, and a null
  // filter behaves like none.
  const std::vector<Case> cases = {
      {R"("principal:self")", "(none)", ""},
      {R"({"surfaces":["slack","web"]})", "workbench:surface:slack", ""},
      {R"({"surfaces":[""]})", "workbench:surface:", ""},
      {R"({"surfaces":[]})", "(none)", ""},
      {R"({"conversation_id":"c-null"})", "(none)", R"(conversation_id=c-null scope_filter_mode=Some("all"))"},
      {R"({"conversation_id":"c-all"})", "(none)", R"(conversation_id=c-all scope_filter_mode=Some("all"))"},
      {R"({"conversation_id":"c-own"})", "c-own", R"(conversation_id=c-own scope_filter_mode=Some("own"))"},
      {R"({"conversation_id":"c-ALL"})", "c-ALL", R"(conversation_id=c-ALL scope_filter_mode=Some("ALL"))"},
      {R"({"conversation_id":"gone"})", "gone", "conversation_id=gone scope_filter_mode=None"},
      {"null", "(none)", ""},
  };
  for (const auto& c : cases) {
    // The filter is pasted in as raw JSON, so string forms bring their own quotes and null stays a
    // real null.
    const auto [r, err] = post_logged(recall_v2, R"({"query":"zebra","scope_filter":)" + c.filter + "}");
    ASSERT_EQ(r.status, 200) << c.filter << " -> " << r.body;
    // The k field after the scope pins the end of the value; without it, "workbench:surface:"
    // would also match "workbench:surface:slack".
    EXPECT_NE(err.find(" scope=" + c.scope + " k=5 "), std::string::npos) << c.filter << "\n" << err;
    if (c.mode_line.empty()) {
      // Surface filters, the principal form and null must not touch gateway.db, so the lookup line
      // has to be absent.
      EXPECT_EQ(err.find("scope_filter_mode="), std::string::npos) << c.filter << "\n" << err;
    } else {
      EXPECT_NE(err.find("[api/v2/memory/recall] " + c.mode_line + "\n"), std::string::npos) << c.filter << "\n"
                                                                                             << err;
    }
  }
}

// No gateway.db is made here. The lookup fails at the file check, and the recall still succeeds,
// narrowed to the conversation.
TEST_F(MemoryRoutes, ConversationScopeWithoutGatewayDbStaysInTheConversation) {
  const auto [r, err] = post_logged(recall_v2, R"({"query":"zebra","scope_filter":{"conversation_id":"c9"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(err.find("[api/v2/memory/recall] conversation_id=c9 scope_filter_mode=None\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" scope=c9 "), std::string::npos) << err;
}

// The lookup reads the gateway's live write-ahead log: a row that its
// writer has not checkpointed yet is seen.
TEST_F(MemoryRoutes, ConversationLookupSeesRowsTheGatewayHasNotCheckpointed) {
  const auto gateway = testing::make_gateway_db(dir_.path());
  // Must stay open until the request is done: closing the last connection to the file would
  // checkpoint the log and defeat the test.
  auto writer = testing::open_gateway(gateway);
  ASSERT_TRUE(writer.execute_batch("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(writer.execute(
      "INSERT INTO gateway_conversations (id, source, scope_filter_mode) VALUES ('fresh', 'web', 'all')"));
  const auto [r, err] = post_logged(recall_v2, R"({"query":"zebra","scope_filter":{"conversation_id":"fresh"}})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(err.find(R"(conversation_id=fresh scope_filter_mode=Some("all"))"), std::string::npos) << err;
  // The stored "all" lifts the restriction; had the row been missed, the scope would read "fresh".
  EXPECT_NE(err.find(" scope=(none) "), std::string::npos) << err;
}

TEST_F(MemoryRoutes, RecallBodyRefusals) {
  // A filter that fits none of its forms gets one general message, whether it is a number or a
  // conversation id of the wrong type. A null tenant_id is refused too, although the field may be
  // left out.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"k":3})", "missing field `query`"},
      {R"({"query":"q","scope_filter":7})", "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","scope_filter":{"conversation_id":1}})",
       "data did not match any variant of untagged enum ScopeFilter"},
      {R"({"query":"q","include_unverified":"yes"})", "invalid type"},
      {R"({"query":"q","max_age_secs":-5})", "invalid value"},
      {R"({"query":"q","tenant_id":null})", "invalid type"},
      {R"({"query":"q","query":"r"})", "duplicate field `query`"},
  };
  for (const auto& [body, want] : cases) {
    const auto [r, err] = post_logged(recall_v2, body);
    EXPECT_EQ(r.status, 422) << body << " -> " << r.body;
    EXPECT_NE(r.body.find(want), std::string::npos) << body << " -> " << r.body;
    EXPECT_EQ(err, "") << body;
  }
  // Cut-off JSON is a parse failure and gets 400, unlike the well-formed bodies above.
  EXPECT_EQ(post(recall_v2, R"({"query":"q")").status, 400);
}

TEST_F(MemoryRoutes, RecallFailureIs500) {
  break_expansion();
  const auto [r, err] = post_logged(recall_v2, R"({"query":"zebra"})");
  ASSERT_EQ(r.status, 500) << r.body;
  const json body = json::parse(r.body);
  // The client and the log must be given the same error text.
  EXPECT_NE(err.find("[api/v2/memory/recall] error: " + body["error"].get<std::string>()), std::string::npos) << err;
}

// Both recalls read through the daemon's read-only search connections, not
// its writer (here a file without a chunk).
TEST_F(MemoryRoutes, RecallsReadThroughTheDaemonsSearchPool) {
  auto shared = std::make_shared<daemon::DaemonState>();
  // The writer gets the blank file and the pool the filled one, so any hit below can have come
  // from the pool alone.
  shared->memory_db = blank_memory(dir_);
  shared->read_pool = {db_};
  state_.daemon = shared;
  // Points the state's own handle at the blank file as well; left on the filled one, it would hide
  // a recall that bypassed the pool.
  state_.memory_db = shared->memory_db;
  const auto recalled = post(recall_v2, R"({"query":"zebra"})");
  ASSERT_EQ(recalled.status, 200) << recalled.body;
  EXPECT_EQ(json::parse(recalled.body)["data"]["items"].size(), 3u);
  const auto [searched, err] = post_logged(search, R"({"query":"zebra"})");
  ASSERT_EQ(searched.status, 200) << searched.body;
  EXPECT_EQ(json::parse(searched.body)["data"]["count"], 3);
  // The logged count goes through the pool too; the writer's file holds no chunks.
  EXPECT_NE(err.find("mem_db chunk_count=3\n"), std::string::npos) << err;
}

// --- POST /api/memory/flush ---

TEST(FlushTranscript, LinesOfTheSession) {
  EXPECT_EQ(flush_handoff::transcript_lines(""), "");
  EXPECT_EQ(flush_handoff::transcript_lines(" \n\t"), "");
  // Plain text becomes a single user message. The speaker labels inside it are not split into
  // separate turns.
  EXPECT_EQ(flush_handoff::transcript_lines("user: we ship on Fridays\nassistant: noted"),
            json({{"content", "user: we ship on Fridays\nassistant: noted"}, {"role", "user"}}).dump() + "\n");
  // Text that already consists of JSON messages is kept as it is and merely gets its final
  // newline.
  const std::string jsonl = R"({"role":"user","content":"a"})" "\n" R"({"role":"assistant","content":"b"})";
  EXPECT_EQ(flush_handoff::transcript_lines(jsonl), jsonl + "\n");
}

// Each job is examined while it runs, because its transcript is gone afterwards. The runner holds
// a pointer to this fixture, so no job may outlive a test.
class FlushRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flush reads transcripts only under the assistants' folders of
    // the home folder; this project lies inside one.
    env_.set("HOME", home_.path().c_str());
    root_ = home_.path() / ".claude" / "projects" / "proj";
    fs::create_directories(root_);
    auto opened = db::Database::open_existing((home_.path() / "memory.db").string());
    ASSERT_TRUE(opened);
    state_.root = root_;
    state_.memory_db = *opened;
    flush_handoff::set_runner([this](const flush_handoff::Job& job) -> Status {
      struct stat st {};
      Seen seen;
      seen.path = job.transcript;
      // Keeps the permission bits alone. A missing file gives 0, which no expected mode equals.
      seen.mode = ::stat(job.transcript.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
      seen.text = util::read_file(job.transcript).value_or("(unreadable)");
      seen.flag = daemon::FLUSH_IN_PROGRESS.load();
      seen.same_db = job.memory_db == state_.memory_db;
      // Jobs run beside the test body, so the list is guarded here and in seen().
      std::lock_guard lock(mu_);
      seen_.push_back(std::move(seen));
      return {};
    });
  }
  void TearDown() override {
    // Has to come first: a job still running would call into a fixture that is being destroyed.
    // The flag is cleared last, so a test that stopped halfway does not block the flushes of the
    // next one.
    EXPECT_TRUE(flush_handoff::wait_idle(10s));
    flush_handoff::set_runner(nullptr);
    daemon::FLUSH_IN_PROGRESS.store(false);
  }

  ApiResponse post(std::string body) {
    return testing::call_route({.body = std::move(body)},
                               [&](const ApiRequest& request) { return flush(state_, request); });
  }

  struct Seen {
    fs::path path;
    unsigned mode = 0;
    std::string text;
    bool flag = false;
    bool same_db = false;
  };
  // Returns a copy, so a test can inspect the records without holding the lock.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  testing::EnvGuard env_;
  testing::TempDir home_;
  fs::path root_;
  ApiState state_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A blank session gets this same answer, so the body does not show whether a job was queued; the
// tests check seen() for that.
constexpr std::string_view kQueued = R"({"message":"flush queued","ok":true})";

TEST_F(FlushRoute, TheSessionReachesTheFlushAsATranscriptOfItsOwn) {
  const auto r = post(R"({"session_text":"we ship the release on Fridays","extra":1})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kQueued);
  ASSERT_TRUE(flush_handoff::wait_idle(10s));
  const auto got = seen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path.parent_path(), root_ / ".orv" / "run");
  // The transcript holds a private conversation, so its owner alone may read or write it.
  EXPECT_EQ(got[0].mode, 0600u);
  // Compared as parsed JSON, so the order of the keys in the file does not matter.
  EXPECT_EQ(json::parse(got[0].text), json({{"role", "user"}, {"content", "we ship the release on Fridays"}}));
  EXPECT_TRUE(got[0].flag) << "the flush runs under FLUSH_IN_PROGRESS";
  EXPECT_TRUE(got[0].same_db);
  // The flag was up inside the runner and is down again once the queue is idle.
  EXPECT_FALSE(daemon::FLUSH_IN_PROGRESS.load());
  EXPECT_FALSE(fs::exists(got[0].path)) << "the transcript goes once flushed";
}

TEST_F(FlushRoute, AFlushAlreadyRunningTakesItNext) {
  // Pretends that another flush is running. Both posts are still acknowledged at once, since the
  // jobs wait rather than the requests.
  daemon::FLUSH_IN_PROGRESS.store(true);
  EXPECT_EQ(post(R"({"session_text":"first"})").body, kQueued);
  EXPECT_EQ(post(R"({"session_text":"second"})").body, kQueued);
  // Gives the queue time to start a job wrongly; without the pause, the empty list would prove
  // nothing.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(seen().empty()) << "nothing runs beside the running flush";
  daemon::FLUSH_IN_PROGRESS.store(false);
  ASSERT_TRUE(flush_handoff::wait_idle(10s));
  const auto got = seen();
  ASSERT_EQ(got.size(), 2u);
  // Jobs run in the order in which they were posted.
  EXPECT_NE(got[0].text.find("first"), std::string::npos);
  EXPECT_NE(got[1].text.find("second"), std::string::npos);
}

TEST_F(FlushRoute, ABlankSessionIsAcknowledgedWithNothingToFlush) {
  EXPECT_EQ(post(R"({"session_text":""})").body, kQueued);
  ASSERT_TRUE(flush_handoff::wait_idle(10s));
  EXPECT_TRUE(seen().empty());
}

TEST_F(FlushRoute, Refusals) {
  const auto missing = post(R"({"text":"x"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_NE(missing.body.find("missing field `session_text`"), std::string::npos) << missing.body;
  EXPECT_EQ(post(R"({"session_text":5})").status, 422);

  // A transcript the flush would not read is not acknowledged.
  env_.set("HOME", "");
  // With an empty HOME no folder qualifies as readable. That shows only after the transcript was
  // written, so the route has to remove the file again.
  const auto unread = post(R"({"session_text":"x"})");
  EXPECT_EQ(unread.status, 500);
  EXPECT_NE(unread.body.find("no home folder"), std::string::npos) << unread.body;
  EXPECT_TRUE(fs::is_empty(root_ / ".orv" / "run")) << "its transcript is removed";

  // Without a database the request ends before a transcript is written.
  state_.memory_db = nullptr;
  EXPECT_EQ(post(R"({"session_text":"x"})").body, R"({"error":"memory.db is not open in this daemon","ok":false})");
  ASSERT_TRUE(flush_handoff::wait_idle(10s));
  // Covers every refusal above: none of them may have left a job behind.
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace orv::api_http::routes::memory
