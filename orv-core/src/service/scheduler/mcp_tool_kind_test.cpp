// The MCP tool kind over fixture programs standing in for `call`: the
// child's arguments, exit codes and notes, the time-out (which ends the
// child), the result notification and grading.
#include "scheduler/mcp_tool_kind.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "scheduler/kinds.h"
#include "support/kind_run_fixture.h"
#include "support/live_process.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

// Checks the kind from payload parsing up to the stored run row. The first tests call the parsing
// and result functions directly; the fixture tests run a whole task with a shell script in place
// of the program. Those scripts leave files behind, such as their arguments, a marker or a process
// id, which show what was started and how it was called. A small HTTP server on its own thread
// collects the posted notes.
TEST(McpToolPayload, Members) {
  auto p = read_mcp_tool_payload(R"({"server":" files ","tool":"read","args":"x","notify_on_result":""})");
  EXPECT_EQ(p.server, " files ");
  EXPECT_EQ(p.args_json, "\"x\"");
  EXPECT_FALSE(p.notify_on_result);
  EXPECT_EQ(read_mcp_tool_payload(R"({"server":"files","tool":"list_files"})").args_json, "{}");
  EXPECT_EQ(read_mcp_tool_payload(R"({"server":"a","tool":"b","args":null})").args_json, "null");
  EXPECT_TRUE(read_mcp_tool_payload("files read").server.empty());
}

TEST(McpCallResult, ExitNotes) {
  process::BoundedOutput ran;
  ran.status.code = 127;
  auto r = mcp_call_result("files", "read", ran);
  EXPECT_EQ(r.message, "mcp_tool files.read exit 127 (command not found)");
  EXPECT_EQ(r.result, "exit 127 (command not found)");
  // With error text present, the message carries both the exit note and the text, while the result
  // is the text alone.
  ran.status.code = 124;
  ran.err = "late";
  r = mcp_call_result("files", "read", ran);
  EXPECT_EQ(r.message, "mcp_tool files.read exit 124 (timed out \u2014 the tool was killed before it finished;" +
                           std::string(33, ' ') +
                           "raise ORV_SCHEDULER_TASK_TIMEOUT_SECS or make the script faster): late");
  EXPECT_EQ(r.result, "late");
  // 137 is 128 plus signal 9, and the blank error text must add nothing after the note.
  ran.status.code = 137;
  ran.err = "  ";
  EXPECT_EQ(mcp_call_result("a", "b", ran).message, "mcp_tool a.b exit 137 (killed by a signal)");
  process::BoundedOutput ok;
  // The result is cut to 2000 characters, yet the count still reports all 3000.
  ok.out = std::string(3000, 'z');
  r = mcp_call_result("a", "b", ok);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.result.size(), 2000u);
  EXPECT_EQ(r.output_chars, 3000);
  // Flipping the flag reuses the 2000 character result to show that the notification cuts it
  // again, to 160.
  r.success = false;
  EXPECT_EQ(mcp_notify_text("t", "a", "b", r), ":x: *t* \u2014 `a.b` failed: " + std::string(160, 'z'));
}

// A loopback receiver of result notifications answering a set status.
class Receiver {
 public:
  explicit Receiver(int status) {
    server_.Post("/done", [this, status](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test reads the bodies, so both sides take
      // the mutex.
      std::lock_guard lock(mu_);
      bodies_.push_back(req.body);
      res.status = status;
    });
    // Binding before the thread starts makes the port known for url(). The constructor then waits
    // until the server runs, so a post cannot arrive too early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Receiver() {
    // Stopping makes the listen call return, which lets the join finish; destroying a thread that
    // is still joinable would end the program.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/done"; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

class McpToolKind : public testing::KindRunTest {};

TEST_F(McpToolKind, CallsTheToolAndNotifies) {
  Receiver receiver(204);
  auto ctx = task("export", "mcp_tool",
                  R"({"server":"files","tool":"list_files","notify_on_result":")" + receiver.url() + "\"}");
  const auto seen = dir_.path() / "seen";
  // Records the four arguments and prints "três" without a newline, so that the output is exactly
  // 4 characters in 5 bytes.
  ctx.exe = script("orv", "echo \"$1|$2|$3|$4\" > '" + seen.string() + "'; printf 'três'");
  run_mcp_tool_task(ctx);
  // The payload has no args, so the fourth argument is the default {}. The final newline comes
  // from echo.
  EXPECT_EQ(testing::KindRunTest::file_text(seen), "call|files|list_files|{}\n");
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("output_chars"), "4");
  EXPECT_EQ(run("delivery_ok"), "1");
  EXPECT_EQ(run("delivered_to"), receiver.url());
  EXPECT_EQ(json::parse(run("meta")),
            json({{"mcp_tool", true}, {"server", "files"}, {"tool", "list_files"}, {"notify_configured", true},
                  {"delivered", true}}));
  ASSERT_EQ(receiver.bodies().size(), 1u);
  auto note = json::parse(receiver.bodies()[0]);
  EXPECT_EQ(note["text"], ":white_check_mark: *export* \u2014 `files.list_files` succeeded");
  EXPECT_EQ(note["result"], "três");
  EXPECT_EQ(note["outcome"], "ok (mcp_tool files.list_files, 5 chars)");
}

// The first run's tool succeeds but its note is answered with 500, which lowers the grade to
// degraded. The second exits 0 without printing, and an "ok (" message with 0 characters is graded
// as an empty response.
TEST_F(McpToolKind, FailedNotificationDegradesAndEmptyOutputIsCouldNot) {
  Receiver receiver(500);
  auto ctx = task("export", "mcp_tool",
                  R"({"server":"files","tool":"read","notify_on_result":")" + receiver.url() + "\"}");
  ctx.exe = script("orv", "echo out");
  run_mcp_tool_task(ctx);
  EXPECT_EQ(run("status"), "degraded");
  EXPECT_EQ(run("reason"), "produced output but delivery failed");
  EXPECT_EQ(run("delivery_ok"), "0");

  auto quiet = task("quiet", "mcp_tool", R"({"server":"files","tool":"read"})");
  quiet.exe = script("orv2", "exit 0");
  run_mcp_tool_task(quiet);
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "empty response");
  // With no URL configured, delivery is recorded as null, not false.
  EXPECT_EQ(json::parse(run("meta"))["delivered"], nullptr);
}

// The script would create the marker file if it were started, so its absence proves that the
// payload was refused first.
TEST_F(McpToolKind, BadPayloadStartsNothing) {
  auto ctx = task("bad", "mcp_tool", R"({"server":"files"})");
  const auto marker = dir_.path() / "ran";
  ctx.exe = script("orv", "touch '" + marker.string() + "'");
  run_mcp_tool_task(ctx);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(run("reason"), R"(mcp_tool payload missing server/tool: {"server":"files"})");
  EXPECT_EQ(run("output_chars"), "0");
  EXPECT_EQ(json::parse(run("meta")), json({{"mcp_tool", true}, {"error", "bad_payload"}}));
}

TEST_F(McpToolKind, TimeOutIsUnknownAndEndsTheChild) {
  auto ctx = task("slow", "mcp_tool", R"({"server":"a","tool":"b"})");
  const auto pid = dir_.path() / "pid";
  // Writes the shell's own process id before sleeping, so the test can later check that this very
  // process is gone.
  ctx.exe = script("orv", "echo $$ > '" + pid.string() + "'; sleep 30");
  ctx.time_limit_secs = 0;  // waits one second
  const auto started = std::chrono::steady_clock::now();
  run_mcp_tool_task(ctx);
  // The lower bound shows that a limit of 0 was raised to a real wait of one second; 900 ms leaves
  // some slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  EXPECT_EQ(run("status"), "unknown");
  EXPECT_NE(log_line().find("mcp_tool a.b spawn failed: timed out after 0s"), std::string::npos) << log_line();
  EXPECT_TRUE(testing::gone_within(std::stoul(testing::KindRunTest::file_text(pid)), std::chrono::seconds(3)));
}

}  // namespace
}  // namespace orv::scheduler
