// Start-up over hostile or careless input, on the built orv-core: arguments
// that would forge lines of the system log, .env files that are not small
// plain files, and the mode of a freshly made .orv under a permissive umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/invocation_log.h"
#include "credential_crypto/credential_crypto.h"
#include "support/orv_binary.h"
#include "task_ledger/task_ledger.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

RunOptions in(const TempDir& dir) { return in_project(dir.path()); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(StartupInputLog, ArgumentsCannotForgeOrBreakInvocationLines) {
  TempDir dir;
  run_orv({"credentials", "srv\n--- [2020-01-01 00:00:00Z pid=1] orv-core FORGED ---", "list"},
          in(dir));
  run_orv({"credentials", "\x1b[2J\r\x7f", "list"}, in(dir));
  // Masking comes first, the escapes after: the shown ends of the secret
  // are escaped, the rest never written.
  run_orv({"connect", "srv", "--url", "https://x", "--api-key", "sk\n-live-abcdefgh12345"},
          in(dir));

  const std::string log = read_file(dir.path() / ".orv" / "system.log");
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u) << log;
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("--- [")) << line;
    EXPECT_TRUE(line.ends_with(" (stderr NOT redirected on windows yet) ---")) << line;
  }
  EXPECT_NE(lines[0].find("] orv-core credentials srv\\n--- [2020-01-01 00:00:00Z pid=1] orv-core "
                          "FORGED --- list "),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("] orv-core credentials \\x1b[2J\\r\\x7f list "), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(" --api-key sk\\n-...2345 "), std::string::npos) << lines[2];
  EXPECT_EQ(log.find("abcdefgh"), std::string::npos);
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// .env files that are not regular files must neither stall start-up nor
// exhaust memory. The run is bounded from outside, and its memory capped,
// so that a fault fails the test instead of the machine.
TEST(StartupInputEnv, DotEnvThatIsNotARegularFileIsPassedOver) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir.path() / ".env");
    RunOptions o = in(dir);
    o.program = "/usr/bin/timeout";
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":hard_rss_limit_mb=1024"});
    const RunResult r = run_orv({"20", orv_core_binary().string(), "lenses", "list"}, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err == "Error: lenses list is not available in this build\n") << r.err.substr(0, 500);
    EXPECT_TRUE(fs::exists(dir.path() / ".orv" / "system.log"));
  }
}

TEST(StartupInputEnv, HundredThousandLinesLoadQuickly) {
  TempDir project;
  TempDir elsewhere;
  fs::create_directories(project.path() / ".orv");
  std::string text;
  for (int i = 0; i < 100000; ++i)
    text += "DOTENV_LINE_" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  // The last lines take effect only when the whole file was read.
  text += "ORV_PROJECT_PATH=" + elsewhere.path().string() + "\nORV_TOKEN=tok\n";
  project.write(".env", text);

  // Found from the working folder: it names another project.
  RunOptions found;
  found.cwd = project.path();
  found.env.push_back({"HOME", project.path().string()});
  auto start = std::chrono::steady_clock::now();
  run_orv({"list"}, found);
  const auto first = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(fs::exists(elsewhere.path() / ".orv" / "system.log"));

  // The project's own: read by the upward search, the root's load and the
  // credential pass, all in one run.
  RunOptions own = in(project);
  own.env.push_back({"DEBUG", "1"});
  start = std::chrono::steady_clock::now();
  const RunResult r = run_orv({"list"}, own);
  const auto second = std::chrono::steady_clock::now() - start;
  EXPECT_NE(r.err.find("[force_load_credentials] SET ORV_TOKEN"), std::string::npos)
      << r.err.substr(0, 2000);

  // Well within reach of a sanitized build on a busy machine; a run that
  // searches and copies the environment for each variable takes a minute.
  EXPECT_LT(first, std::chrono::seconds(10));
  EXPECT_LT(second, std::chrono::seconds(10));
}

TEST(StartupInputEnv, OversizedDotEnvIsSkippedWithOneWarning) {
  TempDir project;
  TempDir elsewhere;
  fs::create_directories(project.path() / ".orv");
  std::string text = "ORV_PROJECT_PATH=" + elsewhere.path().string() + "\n";
  text.resize(4 * 1024 * 1024, '#');
  text += "\n";  // one byte past 4 MiB
  const fs::path file = project.write(".env", text);

  RunOptions o;
  o.cwd = project.path();
  o.env.push_back({"HOME", project.path().string()});
  const RunResult r = run_orv({"list"}, o);
  EXPECT_EQ(count_of(r.err, "[dotenv] WARNING: " + file.string() +
                                " is larger than 4 MiB, so none of its settings were loaded\n"),
            1u)
      << r.err;
  EXPECT_FALSE(fs::exists(elsewhere.path() / ".orv"));
  EXPECT_TRUE(fs::exists(project.path() / ".orv" / "system.log"));
}

class PermissiveUmask : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(0); }
  void TearDown() override { ::umask(saved_); }
  mode_t saved_ = 0;
};

TEST_F(PermissiveUmask, FreshRunLeavesDotOrvOwnerOnly) {
  for (const char* command : {"list", "migrate"}) {
    SCOPED_TRACE(command);
    TempDir dir;
    run_orv({command}, in(dir));
    ASSERT_TRUE(fs::exists(dir.path() / ".orv" / "system.log"));
    EXPECT_EQ(mode_of(dir.path() / ".orv"), 0700u);
  }
}

// Whichever part of the program needs .orv first makes it owner-only, and
// none changes the mode of one that exists.
TEST_F(PermissiveUmask, EveryCreatorOfDotOrvMakesItOwnerOnly) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> create;
  } creators[] = {
      {"system log",
       [](const fs::path& root) { EXPECT_TRUE(cli::append_invocation_log(root, {})); }},
      {"credential key",
       [](const fs::path& root) {
         EXPECT_TRUE(credential_crypto::load_or_create_key(root));
         EXPECT_EQ(mode_of(credential_crypto::key_file_path(root)), 0600u);
       }},
      {"task ledger",
       [](const fs::path& root) {
         EXPECT_TRUE(task_ledger::ensure_exists(task_ledger::TaskLedger::in_base(root)));
       }},
  };
  for (const auto& c : creators) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    c.create(fresh.path());
    EXPECT_EQ(mode_of(fresh.path() / ".orv"), 0700u);

    TempDir existing;
    fs::create_directory(existing.path() / ".orv");
    fs::permissions(existing.path() / ".orv", static_cast<fs::perms>(0755));
    c.create(existing.path());
    EXPECT_EQ(mode_of(existing.path() / ".orv"), 0755u);
  }
}

}  // namespace
}  // namespace orv::testing
