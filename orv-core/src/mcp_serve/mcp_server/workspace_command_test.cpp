#include "mcp_server/workspace_command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "process/children.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::EnvGuard;
using orv::testing::read_file;
using orv::testing::TempDir;
using Clock = std::chrono::steady_clock;

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("ORV_PROJECT_PATH", dir_.path().c_str()); }
  static std::string run(const json& args) {
    auto r = tool_workspace_run_command(args);
    if (!r) return "error: " + r.error().chain();
    EXPECT_EQ(r->size(), 1u);  // {"content": [...]} alone
    return r->at("content").at(0).at("text").get<std::string>();
  }
  // True once `pid` has ended, waiting up to a second. An orphan that ended
  // may stay a zombie for as long as whoever adopted it does not reap it.
  static bool gone(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
      if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
      const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      const auto close = stat.rfind(')');
      if (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  TempDir dir_;
  EnvGuard env_;
};

TEST_F(RunCommand, AnswersExitCodeAndBothStreamsWhole) {
  dir_.write("notes.txt", "from the root\n");
  struct Case {
    json args;
    std::string want;
  };
  const Case cases[] = {
      {{{"command", "echo hi"}}, "exit_code: 0\nstdout:\nhi\n\nstderr:\n"},
      {{{"command", "exit 3"}}, "exit_code: 3\nstdout:\n\nstderr:\n"},
      {{{"command", "echo out; echo err >&2; exit 1"}}, "exit_code: 1\nstdout:\nout\n\nstderr:\nerr\n"},
      {{{"command", "printf 'a\\377b'"}}, "exit_code: 0\nstdout:\na\xEF\xBF\xBD" "b\nstderr:\n"},
      {{{"command", "cat notes.txt"}}, "exit_code: 0\nstdout:\nfrom the root\n\nstderr:\n"},
      {{{"command", "cat; echo done"}}, "exit_code: 0\nstdout:\ndone\n\nstderr:\n"},  // stdin is empty
      {{{"command", "kill -9 $$"}}, "exit_code: 137\nstdout:\n\nstderr:\n"},
      // A time limit of any type leaves a command that ends alone.
      {{{"command", "echo t"}, {"timeout_secs", "5"}}, "exit_code: 0\nstdout:\nt\n\nstderr:\n"},
      {{{"command", "echo t"}, {"timeout_secs", 2.5}}, "exit_code: 0\nstdout:\nt\n\nstderr:\n"},
      {{{"command", "echo t"}, {"timeout_secs", 100000}}, "exit_code: 0\nstdout:\nt\n\nstderr:\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.args), c.want) << c.args.dump();
}

TEST_F(RunCommand, CommandIsRequired) {
  for (const json& args : {json::object(), json{{"command", 1}}, json::array({"echo hi"}), json("echo hi")})
    EXPECT_EQ(run(args), "error: command required") << args.dump();
}

TEST_F(RunCommand, OrvSecretsStayOutOfTheEnvironment) {
  env_.set("ORV_TOKEN", "t1");
  env_.set("QO_TOKEN", "t2");
  env_.set("ORV_TEST_KEEP", "kept");
  EXPECT_EQ(run({{"command", "echo ${ORV_TOKEN-unset} ${QO_TOKEN-unset} $ORV_TEST_KEEP"}}),
            "exit_code: 0\nstdout:\nunset unset kept\n\nstderr:\n");
}

TEST_F(RunCommand, EachStreamKeepsItsFirstMebibyte) {
  EXPECT_EQ(run({{"command", "head -c 1048576 /dev/zero | tr '\\0' a"}}),
            "exit_code: 0\nstdout:\n" + std::string(1048576, 'a') + "\nstderr:\n");
  EXPECT_EQ(run({{"command", "head -c 1048586 /dev/zero | tr '\\0' b >&2"}}),
            "exit_code: 0\nstdout:\n\nstderr:\n" + std::string(1048576, 'b') + "\n[\u2026 10 more bytes]\n");
}

TEST_F(RunCommand, TheTimeLimitStopsTheWholeProcessGroup) {
  const auto start = Clock::now();
  const std::string text =
      run({{"command", "sleep 31 & echo $! > bg.pid; echo started; sleep 30"}, {"timeout_secs", 1}});
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(text, "exit_code: 124\nstdout:\nstarted\n\nstderr:\ntimed out after 1s; the command was stopped\n");
  const pid_t background = std::stoi(read_file(dir_.path() / "bg.pid"));
  EXPECT_TRUE(gone(background));
  EXPECT_TRUE(process::child_pids().empty());
}

TEST_F(RunCommand, ACommandIgnoringTermIsKilled) {
  const auto start = Clock::now();
  // Zero and negative limits are raised to one second.
  for (const json& limit : {json(0), json(-5)}) {
    const std::string text = run({{"command", "trap '' TERM; echo $$ > sh.pid; while :; do sleep 0.1; done"},
                                  {"timeout_secs", limit}});
    EXPECT_TRUE(text.starts_with("exit_code: 124\n")) << text;
    EXPECT_TRUE(text.ends_with("stderr:\ntimed out after 1s; the command was stopped\n")) << text;
    EXPECT_TRUE(gone(std::stoi(read_file(dir_.path() / "sh.pid"))));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(9));
}

TEST_F(RunCommand, TheChildIsRegisteredWhileItRuns) {
  auto running = std::async(std::launch::async, [] { return run({{"command", "sleep 1"}}); });
  bool seen = false;
  for (int i = 0; i < 80 && !seen; ++i) {
    seen = !process::child_pids().empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(running.get(), "exit_code: 0\nstdout:\n\nstderr:\n");
  EXPECT_TRUE(process::child_pids().empty());
}

}  // namespace
}  // namespace orv::mcp_server
