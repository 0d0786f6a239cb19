// The browser launcher with a shell script standing in for the browser.
#include "chrome_launch/chrome_launch.h"


#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::chrome_launch {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

constexpr const char* kVar = "ORV_CHROME_EXECUTABLE";

TEST(ChromeLaunch, RecognisesTheLauncherName) {
  struct Case {
    const char* argv0;
    bool launch;
  } cases[] = {
      {"orv-chrome-launch", true},
      {"/usr/local/bin/orv-chrome-launch", true},
      {"./orv-chrome-launch", true},
      {"bin/orv-chrome-launch/", true},
      {"orv-chrome-launch.exe", false},
      {"Orv-Chrome-Launch", false},
      {"orv-chrome-launcher", false},
      {"/opt/orv-chrome-launch/orv-core", false},
      {"orv-core", false},
      {"orv-chrome-launch/..", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_launch_invocation(c.argv0), c.launch) << c.argv0;
  EXPECT_FALSE(is_launch_invocation());  // this test program's own name
}

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = dir_ / "browser";
    std::ofstream(browser_) << "#!/bin/sh\n"
                               "printf 'args:%s:%s\\n' \"$#\" \"$*\"\n"
                               "if [ -n \"${ORV_CHROME_EXECUTABLE+x}\" ]; then echo var set; else echo var unset; fi\n"
                               "exit 3\n";
    fs::permissions(browser_, fs::perms::owner_all);
    ::unsetenv(kVar);
  }
  void TearDown() override {
    ::unsetenv(kVar);
  }
  struct Outcome {
    int code;
    std::string out, err;
  };
  Outcome run_probe(const std::vector<std::string>& args) {
    CaptureStdout();
    CaptureStderr();
    int code = probe(args);
    std::string out = GetCapturedStdout();
    return {code, out, GetCapturedStderr()};
  }
  orv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path(), browser_;
};

TEST_F(Launcher, ProbeAnswersWithoutConsultingTheVariable) {
  auto r = run_probe({"--orv-probe"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "orv-chrome-launch ok\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Launcher, ConfigurationErrors) {
  auto r = run_probe({});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.err, "orv-chrome-launch: ORV_CHROME_EXECUTABLE is not set\n");

  ::setenv(kVar, "bin/chrome", 1);
  r = run_probe({"--x"});
  EXPECT_EQ(r.code, 127);
  EXPECT_EQ(r.err, "orv-chrome-launch: ORV_CHROME_EXECUTABLE must be an absolute path\n");

  for (const auto& target : {dir_, dir_ / "missing"}) {
    ::setenv(kVar, target.c_str(), 1);
    r = run_probe({"--x"});
    EXPECT_EQ(r.code, 127);
    EXPECT_EQ(r.err, fmt::format("orv-chrome-launch: {} is not a file\n", target.string()));
    EXPECT_EQ(r.out, "");
  }
  // Not consumed on failure.
  EXPECT_NE(std::getenv(kVar), nullptr);
}

TEST_F(Launcher, RunsTheBrowserWithTheArgumentsAndItsExitCode) {
  ::setenv(kVar, browser_.c_str(), 1);
  auto r = run_probe({"--orv-probe", "--user-data-dir=/x", "two words"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "args:3:--orv-probe --user-data-dir=/x two words\nvar unset\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::getenv(kVar), nullptr);

  ::setenv(kVar, browser_.c_str(), 1);
  r = run_probe({});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "args:0:\nvar unset\n");
}

TEST_F(Launcher, BrowserThatCannotStart) {
  CaptureStderr();
  int code = run_browser("/nonexistent/chrome", {"/nonexistent/chrome", "--a"});
  EXPECT_EQ(code, 126);
  EXPECT_EQ(GetCapturedStderr(),
            "orv-chrome-launch: could not start /nonexistent/chrome: No such file or directory\n");

  fs::permissions(browser_, fs::perms::owner_read | fs::perms::owner_write);
  ::setenv(kVar, browser_.c_str(), 1);
  auto r = run_probe({"--a"});
  EXPECT_EQ(r.code, 126);
  EXPECT_EQ(r.err, fmt::format("orv-chrome-launch: could not start {}: Permission denied\n", browser_.string()));
}

TEST_F(Launcher, RunBrowserPassesArgumentsAfterTheFirst) {
  CaptureStdout();
  int code = run_browser(browser_, {browser_.string(), "one", "--two"});
  EXPECT_EQ(GetCapturedStdout(), "args:2:one --two\nvar unset\n");
  EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace orv::chrome_launch
