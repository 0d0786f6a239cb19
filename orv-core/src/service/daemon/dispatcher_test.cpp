// The command table, the brand guard and the prompt's outer limit.
#include "daemon/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon_link/line_protocol.h"
#include "prompt_hook/partial_banner.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the dispatcher by command name and compares whole JSON replies, reply lines and stderr
// text. The tests that dispatch use a newly made DaemonState with no database open, so commands
// that need one answer with their own error and no fixture is needed. The names below are written
// out by hand as a second record of the table: one test holds them against commands(), others walk
// them to check guards and missing bodies. No test here installs a prompt handler, so the prompt
// command counts as unavailable throughout, and run_prompt is tested by handing it handlers
// directly.
const std::set<std::string> kAllCommands = {"flush",
                                            "evict",
                                            "prompt",
                                            "status",
                                            "search",
                                            "context",
                                            "open_loops",
                                            "page_match",
                                            "turn_events",
                                            "extract_now",
                                            "memory_edit",
                                            "entity_page",
                                            "memory_render",
                                            "memory_queues",
                                            "library_match",
                                            "runtime_status",
                                            "interview_next",
                                            "interview_skip",
                                            "page_fill_plan",
                                            "mem-swap-start",
                                            "entities_ranked",
                                            "memory_pin_text",
                                            "interview_answer",
                                            "mem-brain-status",
                                            "mem-health-history",
                                            "interview_mark_answered"};

TEST(DispatcherTest, EveryCommandIsFoundByItsExactNameOnly) {
  for (const auto& name : kAllCommands) {
    SCOPED_TRACE(name);
    const CommandEntry* entry = find_command(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, name);
  }
  // Near misses of several kinds. "stat" and the empty name are shorter than every row and
  // "interview_mark_answeredx", at 24 characters, is longer, so the length check rejects them.
  // "STATUS", "mem_swap_start" and "status " have lengths within the bounds and must fail on their
  // bytes.
  for (const char* name : {"STATUS", "Status", "mem_swap_start", "mem_brain_status", "stat",
                           "statu", "status ", " status", "interview_mark_answeredx", ""}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  // One row per request, each found as itself; sixteen run in place.
  std::set<std::string> rows;
  std::size_t in_place = 0;
  for (const auto& c : commands()) {
    SCOPED_TRACE(std::string(c.name));
    // insert reports false for a name already in the set, so a second row of the same name fails
    // here.
    EXPECT_TRUE(rows.insert(std::string(c.name)).second);
    // Compares addresses, not names: a row hidden behind an earlier one of the same name would be
    // found as that other row.
    EXPECT_EQ(find_command(c.name), &c);
    if (c.runs == Runs::in_place) ++in_place;
  }
  EXPECT_EQ(rows, kAllCommands);
  // Adding a request means changing these counts as well as kAllCommands. The ten rows that are
  // not in_place are those marked awaited, blocking_pool, immediate or prompt.
  EXPECT_EQ(commands().size(), 26u);
  EXPECT_EQ(in_place, 16u);
  EXPECT_NE(find_command("prompt")->runs, Runs::in_place);
}

TEST(DispatcherTest, HandlerCommandsAnswerWithTheirHandlerOrNotAvailable) {
  auto state = std::make_shared<DaemonState>();
  for (const auto& command : commands()) {
    if (command.runs != Runs::in_place) continue;
    SCOPED_TRACE(std::string(command.name));
    const std::string name(command.name);
    // The payload is a number on purpose: a row without a body must answer "not available"
    // whatever the payload looks like.
    json reply = dispatch(json{{"cmd", name}, {"payload", 5}}, name, state);
    // status is the only in_place row with a handler. Giving another in_place row a handler makes
    // the else branch fail for it, and this test must then change too.
    if (name == "status") {
      EXPECT_EQ(reply["ok"], true);
    } else {
      EXPECT_EQ(reply, (json{{"ok", false}, {"error", name + " is not available in this build"}}));
    }
  }
}

// A command that writes its own reply line gives the bytes its handler's
// reply encodes to, and every other request's line is the encoded reply.
TEST(DispatcherTest, ReplyLinesAreTheEncodedReplies) {
  auto state = std::make_shared<DaemonState>();  // no memory.db: every search fails alike
  std::size_t writers = 0;
  for (const auto& command : commands()) {
    if (!command.line) continue;
    ++writers;
    const std::string name(command.name);
    // From no payload at all, through a wrong type and a blank query, to a real query with and
    // without a principal, so that both ways to a reply are compared on early refusals as well as
    // on the search itself.
    for (const json& payload : {json(), json(5), json{{"query", " "}}, json{{"query", "tea"}},
                                json{{"query", "tea"}, {"principal", "principal:member:x"}}}) {
      json request{{"cmd", name}};
      // json() stands for a request without the "payload" key, which is not the same request as
      // one whose payload is null.
      if (!payload.is_null()) request["payload"] = payload;
      const auto line = dispatch_line(request, name, state);
      ASSERT_TRUE(line) << name << " " << payload;
      // The command runs twice, once for each side. The bytes can match only because a search
      // without a database gives the same failure each time.
      EXPECT_EQ(*line, *daemon_link::encode_reply(dispatch(request, name, state))) << name << " " << payload;
    }
  }
  EXPECT_GE(writers, 1u);  // "search" writes its own
  // One name for each other route through dispatch: a handler, a name outside the table and a row
  // without a body.
  for (const std::string name : {"status", "nope", "context"}) {
    const json request{{"cmd", name}};
    const auto line = dispatch_line(request, name, state);
    ASSERT_TRUE(line) << name;
    if (name != "status") {  // its uptime moves between two calls
      EXPECT_EQ(*line, *daemon_link::encode_reply(dispatch(request, name, state)));
    }
    EXPECT_TRUE(line->ends_with("\n")) << name;
  }
}

TEST(DispatcherTest, OnlyRequestsThatNeverWaitAnswerAtOnce) {
  // These run on the socket's event loops; a request that may wait there
  // would hold up every client of that loop.
  struct Case {
    std::string cmd;
    bool at_once;
  };
  // "context" is true only because its row has neither step nor handler. "memory_queues" has a
  // handler and is not marked quick, so it is false even though its reply here would be a short
  // error.
  const std::vector<Case> cases = {
      {"status", true},         {"extract_now", true},
      {"nope", true},           {"", true},
      {"context", true},        {"memory_queues", false},
      {"search", false},        {"prompt", false},
      {"flush", false},         {"evict", false},
      {"turn_events", false},   {"mem-swap-start", false},
      {"library_match", false}, {"page_fill_plan", false},
  };
  for (const auto& c : cases) EXPECT_EQ(answers_at_once(c.cmd), c.at_once) << c.cmd;
}

TEST(DispatcherTest, AStepAnswersBeforeTheBody) {
  auto state = std::make_shared<DaemonState>();
  struct Case {
    std::string cmd;
    json request;
    json reply;
  };
  // The reply shows how far each request got. For library_match, a missing payload and a blank
  // query are answered without a database, the blank one as a success with no matches, while "tax"
  // gets as far as the error about memory.db.
  const std::vector<Case> cases = {
      {"library_match", json{{"cmd", "library_match"}},
       json{{"error", "missing payload"}, {"ok", false}}},
      {"library_match", json{{"payload", {{"query", " "}}}},
       json{{"data", {{"matches", json::array()}}}, {"ok", true}}},
      {"library_match", json{{"payload", {{"query", "tax"}}}},
       json{{"error", "library match failed: memory.db is not open"}, {"ok", false}}},
      {"page_fill_plan", json{{"payload", {{"title", "t"}}}},
       json{{"error", "bad fill request: missing field `url`"}, {"ok", false}}},
      {"page_fill_plan", json{{"payload", {{"url", "https://example.com"}}}},
       json{{"error", "fill plan failed: memory.db is not open"}, {"ok", false}}},
      {"memory_queues", json{{"payload", 5}},
       json{{"error", "memory_queues: memory.db is not open"}, {"ok", false}}},
      {"evict", json{{"payload", json::object()}},
       json{{"error", "evict needs payload.server"}, {"ok", false}}},
      {"mem-swap-start", json{{"payload", {{"target", "x"}}}},
       json{{"error", "target must be bge-small or minilm"}, {"ok", false}}},
      {"turn_events", json{{"payload", json::object()}},
       json{{"error", "events required"}, {"ok", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.request.dump());
    // dispatch picks the row by its `cmd` argument, so requests without a "cmd" key work here.
    EXPECT_EQ(dispatch(c.request, c.cmd, state), c.reply);
  }
  EXPECT_EQ(dispatch(json::object(), "Status", state),
            (json{{"ok", false}, {"error", "unknown command: Status"}}));
}

TEST(DispatcherTest, CommandsWithoutTheirBodySayTheyAreNotAvailable) {
  auto state = std::make_shared<DaemonState>();
  // These answer a bare request with their own refusal or result.
  const std::set<std::string> answered = {"status",         "flush",          "evict",
                                          "extract_now",    "turn_events",    "library_match",
                                          "page_fill_plan", "mem-swap-start", "search",
                                          "memory_queues"};
  for (const auto& name : kAllCommands) {
    // prompt is not in `answered` although its row has a handler: with no handler installed the
    // row gives nothing, and the reply is the same as for a row without a body.
    if (answered.contains(name)) continue;
    SCOPED_TRACE(name);
    json reply = dispatch(json{{"cmd", name}}, name, state);
    EXPECT_EQ(reply, (json{{"ok", false}, {"error", name + " is not available in this build"}}));
  }
  // For an unknown name the request is not looked at, so even an array in place of an object is
  // harmless.
  EXPECT_EQ(dispatch(json::array(), "", state),
            (json{{"ok", false}, {"error", "unknown command: "}}));
  EXPECT_EQ(dispatch(json{{"cmd", "status"}}, "status", state)["ok"], true);
  EXPECT_EQ(dispatch(json{{"cmd", "search"}}, "search", state),
            (json{{"ok", false}, {"error", "missing payload"}}));
}

TEST(DispatcherTest, BrandGuardRefusesMemoryReadsWithoutAMemberPrincipal) {
  // The refusal has the shape of a successful but empty answer: "ok" is true, the context and the
  // results are empty, and the reason stands both at the top and inside "data".
  const json refusal = {{"ok", true},
                        {"reason", "brand_mode_requires_member_principal"},
                        {"data",
                         {{"additional_context", ""},
                          {"reason", "brand_mode_requires_member_principal"},
                          {"results", json::array()}}}};
  // These are the rows marked BrandGuard::refused. A row whose guard changes has to be added or
  // removed here as well.
  const std::set<std::string> guarded = {"prompt",         "context",        "open_loops",
                                         "page_match",     "entity_page",    "memory_render",
                                         "memory_queues",  "library_match",  "interview_next",
                                         "page_fill_plan", "entities_ranked"};
  // The guard is the request's row; a name outside the table has none.
  auto guard_of = [](std::string_view name) {
    // Takes the same default as brand_refusal. The tests call brand_mode_refusal itself so that
    // they can pass the brand flag, instead of depending on what kind of stack the test process
    // runs on.
    const CommandEntry* entry = find_command(name);
    return entry ? entry->brand : BrandGuard::open;
  };
  for (const auto& name : kAllCommands) {
    SCOPED_TRACE(name);
    auto reply = brand_mode_refusal(guard_of(name), json{{"cmd", name}}, true);
    // search is refused here only because these requests carry no principal; the cases further
    // down show which ones let it run.
    if (guarded.contains(name) || name == "search") {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, refusal);
    } else {
      EXPECT_FALSE(reply);
    }
    // Off a brand stack nothing is refused, whatever the row's guard says.
    EXPECT_FALSE(brand_mode_refusal(guard_of(name), json{{"cmd", name}}, false));
  }
  // With a capital letter the name is outside the table and so has no guard; dispatch then answers
  // it as an unknown command.
  EXPECT_FALSE(brand_mode_refusal(guard_of("Prompt"), json{{"cmd", "Prompt"}}, true));

  struct Case {
    json payload;
    bool refused;
  };
  // A member principal passes with an id of "m_" and 24 hexadecimal digits but not with a plain
  // word, and a hub principal passes. A person principal, a number, a missing principal and a
  // payload that is a bare string are all refused.
  const std::vector<Case> searches = {
      {json{{"principal", "principal:member:acme:m_0123456789abcdef01234567"}}, false},
      {json{{"principal", "principal:member:acme:alice"}}, true},
      {json{{"principal", "principal:hub:acme:brand"}}, false},
      {json{{"principal", "principal:person:alice"}}, true},
      {json{{"principal", 7}}, true},
      {json::object(), true},
      {json("principal:member:acme:alice"), true},
  };
  for (const auto& c : searches) {
    SCOPED_TRACE(c.payload.dump());
    EXPECT_EQ(brand_mode_refusal(guard_of("search"), json{{"cmd", "search"}, {"payload", c.payload}}, true)
                  .has_value(),
              c.refused);
  }
}

TEST(DispatcherTest, PromptPastItsLimitIsAbandonedForThePartialReply) {
  auto state = std::make_shared<DaemonState>();
  auto slow = [](const json&, const StatePtr&) {
    std::this_thread::sleep_for(400ms);
    return json{{"ok", true}, {"data", {{"additional_context", "late"}}}};
  };
  ::testing::internal::CaptureStderr();
  auto start = std::chrono::steady_clock::now();
  // The handler is still asleep when this returns. It holds its own copies of the handler, request
  // and state, so the test can go on without waiting for it.
  json reply = run_prompt(slow, json::object(), state, 50ms);
  auto took = std::chrono::steady_clock::now() - start;
  std::string err = ::testing::internal::GetCapturedStderr();
  // 300 ms lies between the 50 ms limit and the handler's 400 ms sleep: staying under it proves
  // the handler was not waited for, and leaves 250 ms of slack for a busy machine.
  EXPECT_LT(took, 300ms);
  EXPECT_EQ(reply["data"]["recall_degraded"], "handler-budget");
  EXPECT_EQ(reply["data"]["additional_context"], prompt_hook::partial_recall_banner("handler-budget", false));
  // Counts the top-level keys only, "ok" and "data"; the degraded mark belongs inside "data".
  EXPECT_EQ(reply.size(), 2u);
  EXPECT_TRUE(err.starts_with("[hook-prompt] OUTER budget exceeded (50ms)")) << err;

  // In time, the handler's reply goes out as it is.
  EXPECT_EQ(run_prompt(slow, json::object(), state, 2s)["data"]["additional_context"], "late");

  // A handler that throws answers with the panic text; the daemon goes on.
  ::testing::internal::CaptureStderr();
  // Uses the default limit, which the immediate throw never reaches. The panic line is logged
  // before the promise is filled, so it is already captured when run_prompt returns.
  json panic =
      run_prompt([](const json&, const StatePtr&) -> json { throw std::runtime_error("boom"); },
                 json::object(), state);
  EXPECT_EQ(panic, (json{{"ok", false}, {"error", "task panic: boom"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[qo daemon] task panic: `prompt`: boom\n");
}

TEST(DispatcherTest, CommandsOfASecondOrMoreAreSlow) {
  // One microsecond short of a second must stay silent, which rounding to the nearest millisecond
  // would break. The last case shows the same for the printed figure: 2800.999 ms is reported as
  // 2800.
  EXPECT_EQ(slow_command_line("status", 999ms + 999us), std::nullopt);
  EXPECT_EQ(slow_command_line("status", 1000ms), "[daemon-slow] `status` took 1000ms\n");
  EXPECT_EQ(slow_command_line("prompt", 2800ms + 999us), "[daemon-slow] `prompt` took 2800ms\n");
}

}  // namespace
}  // namespace orv::daemon
