// The JSON failure exit (in a forked child) and the folder probes.
#include "cli/command_routines.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::cli {
namespace {

namespace fs = std::filesystem;

// Runs json_error(error) in a child; returns (exit code, standard output).
std::pair<int, std::string> json_error_in_child(const Error& error, bool close_reader) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  // The child would otherwise write this process's pending output (fully
  // buffered when it goes to a file or a pipe) into its own standard output.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    json_error(error);
  }
  ::close(out[1]);
  if (close_reader) ::close(out[0]);
  std::string got;
  char buf[4096];
  if (!close_reader) {
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    ::close(out[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), got};
}

TEST(JsonError, OneLineOfJsonWithTheCausesAndExitOne) {
  const Error e = Error("disk \"full\"").context("write config");
  auto [code, out] = json_error_in_child(e, false);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "{\"error\":\"write config: disk \\\"full\\\"\",\"ok\":false}\n");
  const auto parsed = nlohmann::json::parse(out);
  EXPECT_EQ(parsed["error"], "write config: disk \"full\"");
  EXPECT_EQ(parsed["ok"], false);
}

TEST(JsonError, StillExitsOneWhenNobodyReads) {
  const auto previous = ::signal(SIGPIPE, SIG_IGN);  // the program runs with SIGPIPE ignored
  auto [code, out] = json_error_in_child(Error("x"), true);
  ::signal(SIGPIPE, previous);
  EXPECT_EQ(code, 1);
}

TEST(MemoryDbPathText, JoinsAndRepairs) {
  EXPECT_EQ(memory_db_path_text("/srv/p"), "/srv/p/memory.db");
  EXPECT_EQ(memory_db_path_text("/srv/\xff"), "/srv/\xEF\xBF\xBD/memory.db");
}

class ProbeFolder : public ::testing::Test {
 protected:
  orv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path() / "probe";  // missing until a test makes it
};

TEST_F(ProbeFolder, CreatesAMissingFolderAndLeavesItEmpty) {
  const auto folder = dir_ / "a" / "b";
  ASSERT_TRUE(probe_folder_writable(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ProbeFolder, FirstFailingStepIsReported) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  auto r = probe_folder_writable(dir_ / "file" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "create " + (dir_ / "file" / "sub").string());

  // The probe's own name taken by a folder: the write fails.
  fs::create_directories(dir_ / "ok" / (".write-probe-" + std::to_string(::getpid())));
  auto w = probe_folder_writable(dir_ / "ok");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(),
            "writing " + (dir_ / "ok" / (".write-probe-" + std::to_string(::getpid()))).string());
}

}  // namespace
}  // namespace orv::cli
