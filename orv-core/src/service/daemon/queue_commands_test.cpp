/*
 * Drives the queue commands with hand-built requests and compares their JSON replies. Requests for
 * the queues, the card match and the fill plan go through dispatch, so a step's refusal and a
 * body's reply are both seen as a client would get them. The swap command is called directly with
 * a stub body that records its input or throws. On a state without a database, the "memory.db is
 * not open" error shows that a request got past its step. The queue test shares one open database
 * with the state, so rows it inserts appear in the next reply.
 */
#include "daemon/queue_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "daemon/dispatcher.h"
#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using nlohmann::json;

// A request as the daemon routes it: its row's step, then its body.
json route(std::string_view cmd, const json& request) {
  // The state is new for each call and has no database, so nothing carries over from one request
  // to the next.
  return dispatch(request, cmd, std::make_shared<DaemonState>());
}

TEST(LibraryMatch, TopKClampsAndFallsBackToThree) {
  struct Case {
    json top_k;  // null: absent
    std::uint64_t k;
  };
  // The integers here are C++ ints, which JSON stores as signed, so they take the second branch of
  // count_field. 0, 11 and 99 are clamped, while -2, 2.5, "5" and true are not counts and give the
  // default.
  const Case cases[] = {{nullptr, 3}, {0, 1},  {1, 1},   {10, 10}, {11, 10},
                        {99, 10},     {-2, 3}, {2.5, 3}, {"5", 3}, {true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top_k.dump());
    json payload = {{"query", "  tax return  "}};
    // For the null case the key is left out altogether, so that case covers an absent top_k and
    // not a null one.
    if (!c.top_k.is_null()) payload["top_k"] = c.top_k;
    const LibraryQuery q = library_query(payload);
    EXPECT_EQ(q.top_k, c.k);
    EXPECT_EQ(q.query, "tax return");
  }
}

TEST(LibraryMatch, BlankQueryAnswersNoMatchesAndNoPayloadIsRefused) {
  const json none = {{"data", {{"matches", json::array()}}}, {"ok", true}};
  // The text and the array are payloads that exist but have no query, so they get the empty match
  // list and not "missing payload".
  for (const json& payload : {json{{"query", "   \t "}}, json::object(), json{{"query", 4}},
                              json("text"), json::array({"q"})}) {
    SCOPED_TRACE(payload.dump());
    EXPECT_EQ(route("library_match", json{{"cmd", "library_match"}, {"payload", payload}}), none);
  }
  EXPECT_EQ(route("library_match", json{{"cmd", "library_match"}}),
            (json{{"error", "missing payload"}, {"ok", false}}));
  // A real query passes the step, so this error can come only from the body.
  EXPECT_EQ(route("library_match", json{{"payload", {{"query", "tax"}}}}),
            (json{{"error", "library match failed: memory.db is not open"}, {"ok", false}}));
}

TEST(PageFillPlan, RefusesWhatIsNotAFillRequest) {
  EXPECT_EQ(route("page_fill_plan", json{{"cmd", "page_fill_plan"}}),
            (json{{"error", "missing payload"}, {"ok", false}}));
  // The fields value is text here, which the request reader rejects as a wrong type. Only the
  // start of the message is compared, leaving the reader free to word the rest.
  const json bad = route("page_fill_plan",
                         json{{"payload", {{"url", "https://example.com"}, {"fields", "email"}}}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("bad fill request: invalid type"))
      << bad.dump();
  EXPECT_EQ(route("page_fill_plan", json{{"payload", {{"title", "t"}}}}),
            (json{{"error", "bad fill request: missing field `url`"}, {"ok", false}}));
  // A url alone is enough for a valid fill request, so this one gets as far as the database check.
  EXPECT_EQ(route("page_fill_plan", json{{"payload", {{"url", "https://example.com"}}}}),
            (json{{"error", "fill plan failed: memory.db is not open"}, {"ok", false}}));
}

TEST(MemSwapStart, ChecksTargetThenJanitorialFlagThenRunsTheBody) {
  DaemonState state;
  state.root = "/proj";
  std::optional<MemSwapInput> got;
  // The stub stores its input in got, so an empty got afterwards proves that the body did not run.
  SwapBody body = [&](const MemSwapInput& in) {
    got = in;
    return json{{"ok", true}, {"data", {{"done", true}}}};
  };
  const json bad_target = {{"error", "target must be bge-small or minilm"}, {"ok", false}};
  // Near misses: wrong case, empty text, a cut name and a trailing space. An empty string is still
  // a string, so it is refused and does not become the default.
  for (const json& target : {json("MiniLM"), json(""), json("bge"), json("bge-small ")}) {
    SCOPED_TRACE(target.dump());
    EXPECT_EQ(mem_swap_start_command(json{{"payload", {{"target", target}}}}, state, body),
              bad_target);
  }
  EXPECT_FALSE(got);

  struct Case {
    json request;
    std::string target;
    std::uint64_t max_batches;
  };
  // A missing payload, a target that is a number, and counts of -1 or 1.5 all give the defaults. A
  // count of 0 is kept as 0.
  const Case cases[] = {
      {json{{"cmd", "mem-swap-start"}}, "bge-small", 50},
      {json{{"payload", {{"target", 7}, {"max_batches", -1}}}}, "bge-small", 50},
      {json{{"payload", {{"target", "minilm"}, {"max_batches", 0}}}}, "minilm", 0},
      {json{{"payload", {{"target", "bge-small"}, {"max_batches", 1.5}}}}, "bge-small", 50},
      {json{{"payload", {{"max_batches", 1}}}}, "bge-small", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    // Without this reset, the input of the previous case would satisfy the check below even if the
    // body were not called.
    got.reset();
    EXPECT_EQ(mem_swap_start_command(c.request, state, body),
              (json{{"ok", true}, {"data", {{"done", true}}}}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->target, c.target);
    EXPECT_EQ(got->max_batches, c.max_batches);
    EXPECT_EQ(got->root, "/proj");
  }

  got.reset();
  // The flag is shared by the whole process, so it must be cleared again before the last call here
  // and before other tests. The checks in between are EXPECTs, which go on after a failure, so the
  // store that clears it is still reached.
  JANITORIAL_BUSY.store(true);
  EXPECT_EQ(mem_swap_start_command(json{{"payload", {{"target", "minilm"}}}}, state, body),
            (json{{"error", "janitorial busy — try again shortly"}, {"ok", false}}));
  // A bad target is refused before the flag is looked at.
  EXPECT_EQ(mem_swap_start_command(json{{"payload", {{"target", "x"}}}}, state, body), bad_target);
  JANITORIAL_BUSY.store(false);
  EXPECT_FALSE(got);

  // An empty request gets past the target and flag checks on defaults, so the exception is what
  // decides the reply.
  EXPECT_EQ(mem_swap_start_command(json::object(), state,
                                   [](const MemSwapInput&) -> json {
                                     throw std::runtime_error("model file vanished");
                                   }),
            (json{{"error", "swap task failed: model file vanished"}, {"ok", false}}));
}

// The queues as the daemon answers them, from its own memory.db handle.
TEST(MemoryQueues, AnswersTheLedgersQueuesOrItsError) {
  EXPECT_EQ(route("memory_queues", json{{"cmd", "memory_queues"}}),
            (json{{"error", "memory_queues: memory.db is not open"}, {"ok", false}}));

  testing::TempDir dir;
  auto memory = db::Database::new_memory((dir.path() / "memory.db").string());
  ASSERT_TRUE(memory) << memory.error().chain();
  auto state = std::make_shared<DaemonState>();
  // State and test now share one handle, so the rows written below are visible to the command
  // without reopening anything.
  state->memory_db = *memory;
  EXPECT_EQ(dispatch(json{{"cmd", "memory_queues"}}, "memory_queues", state),
            (json{{"data", {{"disputed", json::array()}, {"load_bearing", json::array()}}},
                  {"ok", true}}));

  testing::exec(**memory,
                "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, corrected) VALUES "
                "('c1', 't1', 'hook', 'memory', '2026-01-01 00:00:00', 1), "
                "('c1', 't2', 'gateway', 'memory', '2026-01-02 00:00:00', 1)");
  // Two corrected uses in two turns make c1 disputed: injected 2, corrected 2, cited 0, with the
  // later of the two times. Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(dispatch(json{{"cmd", "memory_queues"}}, "memory_queues", state).dump(),
            R"({"data":{"disputed":[{"chunk_id":"c1","cited":0,"corrected":2,"injected":2,)"
            R"("last_at":"2026-01-02 00:00:00","text":""}],"load_bearing":[]},"ok":true})");

  // A row the queue cannot read fails the request with the chain.
  testing::exec(**memory,
                "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, corrected) VALUES "
                "('c2', 't1', 'hook', 'memory', x'00ff', 1), ('c2', 't2', 'hook', 'memory', x'00ff', 1)");
  // The time of c2 is a blob where text is expected. The readable rows of c1 do not save the
  // reply: one bad row fails the whole request.
  const json failed = dispatch(json{{"cmd", "memory_queues"}}, "memory_queues", state);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("memory_queues: Invalid column type"))
      << failed.dump();
}

}  // namespace
}  // namespace orv::daemon
