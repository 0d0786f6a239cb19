// `orv-core sock …` as the assistants' hooks run it: the daemon's reply
// passed through unchanged, and the fallbacks when no daemon answers; and
// the self-improve launchers, which hand over to a Python script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "support/unix_listener.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

// Runs `orv-core sock` and the self-improve launchers as child processes, each test in its own
// temporary project. The socket tests cover three situations: no daemon, a listener inside the
// test that plays the daemon, and a real daemon that the flush command starts. The launcher tests
// put small Python scripts into the project and check what reaches them. This helper returns a
// file's bytes, or an empty string if it cannot be opened.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SockFallback, StatusWithoutADaemonNamesTheSocketTried) {
  TempDir dir;
  const RunResult r = run_orv({"sock", "status"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  // `dump()` writes compact JSON with sorted keys, so the comparison also fixes the key order and
  // the absence of a trailing newline.
  const nlohmann::json expected = {
      {"data",
       {{"daemon", false}, {"socket_tried", (dir.path() / ".orv" / "daemon.sock").string()}, {"status", "fallback"}}},
      {"ok", true}};
  EXPECT_EQ(r.out, expected.dump());
}

TEST(SockFallback, PromptWithoutADaemonIsBufferedAndAnsweredEmpty) {
  TempDir dir;
  fs::create_directories(dir.path() / ".orv" / "workspace");
  RunOptions options = in_project(dir.path());
  // The reminder block is removed together with its tags, and the space before it stays, which
  // leaves "keep the tea order".
  options.input = R"({"prompt":"keep <system-reminder>noise</system-reminder>the tea order"})";
  RunResult r = run_orv({"sock", "prompt", "--stdin"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"additional_context\":\"\"}");
  const std::string buffer = read(dir.path() / ".orv" / "workspace" / ".prompt_buffer");
  EXPECT_EQ(nlohmann::json::parse(buffer)["content"], "keep the tea order") << buffer;
  // The test creates only the workspace folder, so the command has to make `agent` itself. Parsing
  // the whole file as one document also proves that it holds a single entry.
  const std::string inbox = read(dir.path() / ".orv" / "agent" / "inbox.jsonl");
  EXPECT_EQ(nlohmann::json::parse(inbox)["prompt"], "keep the tea order") << inbox;

  // The system's own extraction prompts are answered but never buffered.
  options.input = R"({"prompt":"Output ONLY bullet points about this"})";
  r = run_orv({"sock", "prompt", "--stdin"}, options);
  EXPECT_EQ(r.out, "{\"additional_context\":\"\"}");
  EXPECT_EQ(read(dir.path() / ".orv" / "workspace" / ".prompt_buffer"), buffer);
}

TEST(SockFallback, ADaemonsReplyIsPrintedAsItCame) {
  TempDir dir;
  fs::create_directories(dir.path() / ".orv");
  std::string seen;
  // `seen` is filled before the reply is written and the client waits for that reply, so it can be
  // read once `run_orv` has returned.
  UnixListener daemon(dir.path() / ".orv" / "daemon.sock", 4, [&](int fd) {
    seen = read_first_line(fd);
    const std::string reply = "{\"data\":{\"additional_context\":\"ctx\",\"z\":1},\"ok\":true}\n";
    (void)!::write(fd, reply.data(), reply.size());
    ::close(fd);
  });
  RunOptions options = in_project(dir.path());
  options.input = R"({"prompt":"hi"})";
  const RunResult r = run_orv({"sock", "prompt", "--stdin"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  // Only the content of `data` is printed: the envelope with `ok` and the final newline are gone.
  EXPECT_EQ(r.out, "{\"additional_context\":\"ctx\",\"z\":1}");
  // The hook's input travels as a string inside the request, which is why its quotes are escaped
  // once more.
  EXPECT_EQ(seen, "{\"cmd\":\"prompt\",\"payload\":{\"hook_json\":\"{\\\"prompt\\\":\\\"hi\\\"}\"}}\n");
}

TEST(SockFallback, FlushWithoutADaemonStartsOneForItsNextTick) {
  TempDir dir;
  const RunResult r = run_orv({"sock", "flush"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "[qo] daemon was down \u2014 auto-started. Flush will run on next tick.\n");
  const fs::path socket = dir.path() / ".orv" / "daemon.sock";
  bool up = false;
  // Waits up to about 30 seconds, plus the time of the status calls. The daemon counts as up once
  // status no longer reports the fallback and the socket file exists.
  for (int i = 0; i < 300 && !up; ++i) {
    up = run_orv({"sock", "status"}, in_project(dir.path())).out.find("\"fallback\"") == std::string::npos &&
         fs::exists(socket);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // This does not end the test on failure, so the stop below still runs and a daemon that came up
  // late is not left behind.
  EXPECT_TRUE(up);
  EXPECT_EQ(run_orv({"daemon", "stop"}, in_project(dir.path())).code, 0);
}

TEST(SelfImprove, ScriptsGetTheProjectAndExitCodeIsPassedOn) {
  TempDir dir;
  fs::create_directories(dir.path() / "scripts");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the launcher reads it.
  std::ofstream(dir.path() / "scripts" / "self_improve_run.py")
      << "import os, sys\n"
         "open('seen.txt', 'w').write(os.environ['ORV_PROJECT_PATH'] + '\\n' + os.environ['ORV_BIN'] + '\\n' + os.getcwd())\n"
         "sys.exit(3)\n";
  const RunResult r = run_orv({"self-improve-run"}, in_project(dir.path()));
  EXPECT_EQ(r.code, 3) << r.err;
  const std::string seen = read(dir.path() / "seen.txt");
  // The script opens `seen.txt` by a relative path, so finding it in the project already shows the
  // working directory. Its exit code 3 cannot be mistaken for the 1 of an ordinary error.
  EXPECT_EQ(seen, dir.path().string() + "\n" + orv_core_binary().string() + "\n" + dir.path().string());
}

TEST(SelfImprove, NoPythonIsAnError) {
  TempDir dir;
  TempDir empty_path;
  fs::create_directories(dir.path() / "scripts");
  std::ofstream(dir.path() / "scripts" / "self_improve_dashboard.py") << "print('up')\n";
  RunOptions options = in_project(dir.path());
  // PATH holds just an empty folder, so python3 cannot be found there. The dashboard script does
  // exist, which rules out a missing script as the cause of the error.
  options.env.push_back({"PATH", empty_path.path().string()});
  const RunResult r = run_orv({"self-improve-dashboard"}, options);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: start python3")) << r.err;
}

}  // namespace
}  // namespace orv::testing
