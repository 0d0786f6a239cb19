// The brain verb over a real core file: its refusal, the deadline probe's
// early wake, and a real sentence routed to one of orv's own tools.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/worker/command_set.h"
#include "cli/worker/context.h"
#include "cli/worker/verbs.h"
#include "connection_pool/pool.h"
#include "support/core_project.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::vector<std::string> keys(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class BrainVerb : public testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    for (const char* name : {"ORV_CONVERSATION_SCOPE", "ORV_PHONE_GATE_URL", "ORV_PHONE_GATE_TOKEN",
                             "ORV_BRAIN_MEMORY_ACTIVE_SCOPE", "ORV_BRAIN_MEMORY_ACTIVE_PROJECT", "ORV_MEMORY_ROOT",
                             "ORT_DYLIB_PATH", "ORV_WORKER_SOCKET_SEARCH", "ORV_ROUTER_V2_SHADOW"})
      env_.set(name, nullptr);
    env_.set("ORV_AUTO_UPDATE", "off");
    ctx_ = WorkerContext{dir_.path(), db_, connection_pool::ConnectionPool::new_(db_)};
  }
  json run(const json& args, std::stop_token stop = {}) { return handle_command("brain", &args, ctx_, stop); }
  // One intent: the sentence word "greet" runs a shell command of orv's own
  // tools, in process, whose output holds a two-byte letter.
  void map_greeting() {
    testing::exec(*db_, "DELETE FROM intent_mappings");
    testing::exec(*db_, "ALTER TABLE intent_mappings ADD COLUMN execution_phase INTEGER");
    testing::exec(*db_,
                  "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority, execution_phase, "
                  "tool_parameters) VALUES ('greet', 'orv-core', 'qc_workspace_run_command', 1, 0, "
                  "'{\"command\":\"printf h\\u00e9llo\"}')");
  }
  WorkerContext ctx_;
};

TEST_F(BrainVerb, QueryMustBeANonEmptyText) {
  for (const json& args : {json::object(), json{{"query", 42}}, json{{"query", ""}}, json{{"query", nullptr}}}) {
    EXPECT_EQ(run(args), (json{{"code", 1}, {"error", "brain command requires 'query' in args"}, {"ok", false}}))
        << args.dump();
  }
}

TEST_F(BrainVerb, TheDeadlineProbeWakesAtOnceWhenStopIsRequested) {
  std::stop_source stop;
  const auto started = Clock::now();
  auto reply = std::async(std::launch::async, [&] { return run(json{{"query", "__orv_deadline_probe__"}}, stop.get_token()); });
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the probe did not sleep";
  stop.request_stop();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "the probe did not wake";
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
  EXPECT_NE(reply.get()["stdout"], "deadline probe completed (should not happen under short timeout_ms)");
}

TEST_F(BrainVerb, ARoutedSentenceAnswersWithItsTimings) {
  map_greeting();
  ::testing::internal::CaptureStderr();
  // Neither other case nor a trailing blank makes a probe of it.
  const json reply = run(json{{"query", "greet __ORV_DEADLINE_PROBE__ "}, {"clean", true}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(reply["ok"], true) << reply.dump() << "\n" << err;
  EXPECT_EQ(keys(reply), (std::vector<std::string>{"code", "ok", "stderr", "stdout", "timing"}));
  EXPECT_EQ(reply["stderr"], "");
  EXPECT_EQ(reply["code"], 0);
  const std::string answer = reply["stdout"].get<std::string>();
  EXPECT_NE(answer.find("h\xC3\xA9llo"), std::string::npos) << answer;

  const json& timing = reply["timing"];
  EXPECT_EQ(keys(timing), (std::vector<std::string>{"exec_ms", "init_ms", "total_ms"}));
  for (const char* key : {"exec_ms", "init_ms", "total_ms"}) EXPECT_TRUE(timing[key].is_number_unsigned()) << key;
  EXPECT_GE(timing["total_ms"].get<std::uint64_t>(), timing["exec_ms"].get<std::uint64_t>());
  EXPECT_GE(timing["total_ms"].get<std::uint64_t>(), timing["init_ms"].get<std::uint64_t>());

  const std::string diag = brain_diag_line(timing["total_ms"].get<std::uint64_t>(),
                                           timing["init_ms"].get<std::uint64_t>(),
                                           timing["exec_ms"].get<std::uint64_t>(), false, answer);
  EXPECT_NE(err.find(diag), std::string::npos) << err;
  EXPECT_EQ(err.find("[brain] own connection failed"), std::string::npos) << err;
}

TEST_F(BrainVerb, WithoutAConnectionOfItsOwnItSharesTheWorkersHandle) {
  map_greeting();
  // The file's name now leads to a folder, which no connection can open;
  // the worker's handle still reads the file it opened.
  const auto file = dir_.path() / "orv-core.db";
  std::filesystem::rename(file, dir_.path() / "moved.db");
  std::filesystem::create_directory(file);
  ::testing::internal::CaptureStderr();
  const json reply = run(json{{"query", "greet"}, {"clean", true}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(reply["ok"], true) << reply.dump() << "\n" << err;
  EXPECT_NE(reply["stdout"].get<std::string>().find("h\xC3\xA9llo"), std::string::npos) << reply.dump();
  const auto line = err.find("[brain] own connection failed (");
  ASSERT_NE(line, std::string::npos) << err;
  EXPECT_NE(err.find(") \xE2\x80\x94 sharing the worker's handle\n", line), std::string::npos) << err;
}

TEST(BrainDiagLine, CountsTheAnswersBytes) {
  EXPECT_EQ(brain_diag_line(12, 3, 9, true, "h\xC3\xA9llo"),
            "[brain-diag] total_ms=12 init_ms=3 exec_ms=9 skip_prefetch=true chars=6 route_done=1\n");
  EXPECT_EQ(brain_diag_line(0, 0, 0, false, ""),
            "[brain-diag] total_ms=0 init_ms=0 exec_ms=0 skip_prefetch=false chars=0 route_done=1\n");
}

}  // namespace
}  // namespace orv::worker
