#include "daemon/flush_command.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json flush_request(std::optional<std::string> hook) {
  json r = {{"cmd", "flush"}};
  if (hook) r["payload"] = {{"hook_json", *hook}};
  return r;
}

TEST(FlushCommand, OneFlushAtATimeAndTheNextRunsOnceItEnds) {
  DaemonState state;
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> runs{0};
  FlushBody blocking = [&](const FlushInput&) -> Status {
    if (runs.fetch_add(1) == 0) {
      entered.count_down();
      release.wait();
    }
    return {};
  };
  auto first = std::async(std::launch::async,
                          [&] { return flush_command(flush_request("{}"), state, blocking); });
  entered.wait();
  EXPECT_EQ(flush_command(flush_request("{}"), state, blocking),
            (json{{"data", {{"skipped", "flush already in progress"}}}, {"ok", true}}));
  release.count_down();
  EXPECT_EQ(first.get(), (json{{"data", json::object()}, {"ok", true}}));
  EXPECT_EQ(flush_command(flush_request("{}"), state, blocking),
            (json{{"data", json::object()}, {"ok", true}}));
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(FLUSH_IN_PROGRESS.load());
}

TEST(FlushCommand, SkipIsLoggedOnlyUnderDebug) {
  DaemonState state;
  testing::EnvGuard env;
  FlushBody never = [](const FlushInput&) -> Status { return fail("must not run"); };
  FLUSH_IN_PROGRESS.store(true);
  env.set("DEBUG", nullptr);
  ::testing::internal::CaptureStderr();
  (void)flush_command(flush_request("{}"), state, never);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  env.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(flush_command(flush_request("{}"), state, never)["data"]["skipped"],
            "flush already in progress");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] flush already in progress, skipping\n");
  FLUSH_IN_PROGRESS.store(false);
}

TEST(FlushCommand, HandsTheBodyTheHookTextAndHintAndReportsItsOutcome) {
  testing::TempDir home;
  testing::EnvGuard env;
  env.set("HOME", home.path().c_str());
  const auto transcript = home.write(".claude/projects/p/s.jsonl", "{}\n");
  DaemonState state;
  state.root = "/proj";

  struct Case {
    const char* name;
    json request;
    std::string text;  // what the body got
    bool hint;
  };
  const std::string kept = json{{"transcript_path", transcript.string()}}.dump();
  const Case cases[] = {
      {"no payload", json{{"cmd", "flush"}}, "{}", false},
      {"hook_json not a string", json{{"cmd", "flush"}, {"payload", {{"hook_json", 3}}}}, "{}",
       false},
      {"session only", flush_request(R"({"session_id":"s"})"), R"({"session_id":"s"})", true},
      {"checked transcript kept", flush_request(kept), kept, true},
      {"refused transcript dropped",
       flush_request(R"({"cwd":"/x","transcript_path":"/etc/passwd"})"), R"({"cwd":"/x"})", false},
      {"text that is not JSON", flush_request("transcript_path=/etc/passwd"),
       "transcript_path=/etc/passwd", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlushInput got;
    ::testing::internal::CaptureStderr();
    auto reply = flush_command(c.request, state, [&](const FlushInput& in) -> Status {
      got = in;
      return {};
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, (json{{"data", json::object()}, {"ok", true}}));
    EXPECT_EQ(got.hook_text, c.text);
    EXPECT_EQ(got.transcript_hint, c.hint);
    EXPECT_EQ(got.root, "/proj");
  }

  EXPECT_EQ(flush_command(flush_request("{}"), state,
                          [](const FlushInput&) -> Status { return fail("no extractor"); }),
            (json{{"error", "flush error: no extractor"}, {"ok", false}}));
  EXPECT_EQ(flush_command(flush_request("{}"), state,
                          [](const FlushInput&) -> Status { throw std::runtime_error("boom"); }),
            (json{{"error", "task panic: boom"}, {"ok", false}}));
  EXPECT_FALSE(FLUSH_IN_PROGRESS.load());
  EXPECT_EQ(
      flush_command(flush_request("{}"), state),
      (json{{"error", "flush error: memory.db is not open in this daemon"}, {"ok", false}}));
}

TEST(EvictCommand, NeedsAServerNameAndFindsNothingPooled) {
  const json needs = {{"error", "evict needs payload.server"}, {"ok", false}};
  for (const json& request : {json{{"cmd", "evict"}}, json{{"payload", {{"server", ""}}}},
                              json{{"payload", {{"server", 5}}}}, json{{"payload", "github"}}}) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(evict_command(request), needs);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(evict_command(json{{"payload", {{"server", "github"}}}}),
            (json{{"data", {{"evicted", false}}}, {"ok", true}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EvictCommand, AsksTheInstalledHookForTheNamedServer) {
  static std::string asked;
  set_evict_hook([](std::string_view name) {
    asked = std::string(name);
    return name == "github";
  });
  EXPECT_EQ(evict_command(json{{"payload", {{"server", "github"}}}}),
            (json{{"data", {{"evicted", true}}}, {"ok", true}}));
  EXPECT_EQ(asked, "github");
  EXPECT_EQ(evict_command(json{{"payload", {{"server", "slack"}}}}),
            (json{{"data", {{"evicted", false}}}, {"ok", true}}));
  EXPECT_EQ(asked, "slack");
  EXPECT_EQ(evict_command(json{{"payload", {{"server", ""}}}}),
            (json{{"error", "evict needs payload.server"}, {"ok", false}}));
  EXPECT_EQ(asked, "slack");
  set_evict_hook(nullptr);
}

TEST(ExtractNow, CountsPokesAndWakesTheExtractorOnceForManyPokes) {
  while (EXTRACT_NOTIFY.wait_for(0ms)) {
  }
  const std::uint64_t before = EXTRACT_POKES.load();
  for (std::uint64_t i = 1; i <= 3; ++i)
    EXPECT_EQ(extract_now_command(),
              (json{{"data", {{"poked", true}, {"pokes", before + i}}}, {"ok", true}}));
  EXPECT_TRUE(EXTRACT_NOTIFY.wait_for(0ms));
  EXPECT_FALSE(EXTRACT_NOTIFY.wait_for(0ms));

  // A waiter that is already waiting is woken by the next poke.
  auto waiter = std::async(std::launch::async, [] { return EXTRACT_NOTIFY.wait_for(10s); });
  std::this_thread::sleep_for(50ms);
  (void)extract_now_command();
  EXPECT_TRUE(waiter.get());
}

TEST(TurnEvents, ValidatesEventsBeforeNeedingTheCoreDatabase) {
  DaemonState state;  // no core database
  const json event = {{"turn_id", "t1"},    {"conversation_id", "c1"},
                      {"seq", 0},           {"at", "2026-01-01 00:00:00"},
                      {"kind", "turn/end"}, {"content_hash", "h"}};
  struct Case {
    const char* name;
    json request;
    json reply;
  };
  const Case cases[] = {
      {"no payload", json{{"cmd", "turn_events"}}, {{"error", "events required"}, {"ok", false}}},
      {"no events",
       json{{"payload", {{"blobs", json::array()}}}},
       {{"error", "events required"}, {"ok", false}}},
      {"null events",
       json{{"payload", {{"events", nullptr}}}},
       {{"error", "bad events: invalid type: null, expected a sequence"}, {"ok", false}}},
      {"event missing its kind",
       json{{"payload", {{"events", json::array({{{"turn_id", "t"}}})}}}},
       {{"error", "bad events: missing field `conversation_id`"}, {"ok", false}}},
      {"empty list",
       json{{"payload", {{"events", json::array()}}}},
       {{"ok", true}, {"written", 0}}},
      {"events, bad blobs, no database",
       json{{"payload", {{"events", json::array({event})}, {"blobs", "x"}}}},
       {{"error", "orv-core.db is not open in this daemon"}, {"ok", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(turn_events_command(c.request, state), c.reply);
  }
}

}  // namespace
}  // namespace orv::daemon
