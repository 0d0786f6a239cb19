// The auto-start entry's name and the quoting of a project root inside its
// systemd unit; install's refusals before anything is written.
#include "service_control/autostart.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mutation_dedup/mutation_dedup.h"
#include "process/spawn.h"
#include "service_control/service.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/siphash.h"

namespace orv::service {
namespace {

namespace fs = std::filesystem;

// Pins the names and the unit text that a project root leads to, then the cases install refuses.
// The naming and quoting functions are pure and are compared with literal results, and where
// systemd-analyze exists systemd itself judges whole units for awkward roots. The install tests
// run with HOME, XDG_CONFIG_HOME and PATH pointing into a temporary folder, so that the user's own
// units and Node stay out of play.
TEST(AutostartName, SuffixesOfAPathText) {
  struct Case {
    std::string path;
    std::string current;
    std::string legacy;
  };
  // Literal values, not recomputed ones: a change to either hash has to fail here, because
  // installed entries are found by these digits alone.
  const Case known{"D:\\work", "7e5857dc", "5071ae69"};
  EXPECT_EQ(autostart_suffix(known.path), known.current);
  EXPECT_EQ(legacy_autostart_suffix(known.path), known.legacy);
  EXPECT_EQ(autostart_name(known.current), "OrvConsole_7e5857dc");

  // No case folding and no separator normalisation: each of these is
  // another root and gets other names.
  for (const std::string other : {"d:\\work", "D:\\WORK", "D:/work", "D:\\work\\"}) {
    EXPECT_NE(autostart_suffix(other), known.current) << other;
    EXPECT_NE(legacy_autostart_suffix(other), known.legacy) << other;
  }
  for (const std::string path : {"", "/home/ana/orv", "/tmp/a b%c"}) {
    for (const std::string& suffix : {autostart_suffix(path), legacy_autostart_suffix(path)}) {
      // The length check also guards the zero padding of the legacy suffix, and the empty path
      // must give a full suffix like any other.
      EXPECT_EQ(suffix.size(), 8u) << path;
      EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
    }
  }
}

TEST(AutostartName, LegacyHashAgreesWithTheCallKeyHashAtEveryLength) {
  // The call key of repeated mutations is the same SipHash over
  // server 0xFF tool 0xFF arguments 0xFF: both must stay one function.
  const std::string ff(1, static_cast<char>(0xFF));
  // The hashed text is n + 8 bytes long, so it runs from 8 to 28. SipHash reads 8-byte words, and
  // this range meets every possible remainder from 0 to 7.
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string server(n, 's');
    const std::string bytes = server + ff + "t" + ff + "null" + ff;
    // All 64 bits are compared here, while the legacy suffix keeps just the low 32. The default
    // JSON value is null, which is why the text above holds "null".
    EXPECT_EQ(fmt::format("{:016x}", util::siphash13(bytes)),
              mutation_dedup::dedup_key(server, "t", nlohmann::json()))
        << n;
  }
}

TEST(UnitQuoting, EachSpecialCharacterByItsSetting) {
  struct Case {
    std::string text;
    std::string exec;
    std::string environment;  // of NAME=text
    std::string path;
  };
  // One text goes through all three helpers to show where they differ: `$` is doubled for a
  // command line alone, and a path setting leaves quotes and inner backslashes as they are.
  const std::vector<Case> cases = {
      {"/srv/orv", R"("/srv/orv")", R"("NAME=/srv/orv")", "/srv/orv"},
      {"/srv/my orv", R"("/srv/my orv")", R"("NAME=/srv/my orv")", "/srv/my orv"},
      {R"(/srv/"q")", R"("/srv/\"q\"")", R"("NAME=/srv/\"q\"")", R"(/srv/"q")"},
      {R"(/srv/a\b)", R"("/srv/a\\b")", R"("NAME=/srv/a\\b")", R"(/srv/a\b)"},
      {"/srv/100%", R"("/srv/100%%")", R"("NAME=/srv/100%%")", "/srv/100%%"},
      {"/srv/$HOME", R"("/srv/$$HOME")", R"("NAME=/srv/$HOME")", "/srv/$HOME"},
      {"/srv/it's", R"("/srv/it's")", R"("NAME=/srv/it's")", "/srv/it's"},
      // The unit parser takes a final backslash as a line continuation and
      // strips final blanks; a closing "/" keeps both in the path.
      {R"(/srv/a\)", R"("/srv/a\\")", R"("NAME=/srv/a\\")", R"(/srv/a\/)"},
      {"/srv/a ", R"("/srv/a ")", R"("NAME=/srv/a ")", "/srv/a /"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exec_quoted(c.text), c.exec) << c.text;
    EXPECT_EQ(environment_quoted("NAME", c.text), c.environment) << c.text;
    EXPECT_EQ(path_setting(c.text), c.path) << c.text;
  }
}

TEST(UnitQuoting, ProgramNamesSystemdRefusesGoThroughTheShell) {
  struct Case {
    std::string program;
    std::string line;
  };
  // "/srv/$x" keeps its single `$`, but "/srv/it's $x" gets "$$": the quote forces the shell form,
  // where the path is an argument and arguments are expanded.
  const std::vector<Case> cases = {
      // A program name is neither unescaped nor expanded: "$" stays single.
      {"/srv/a b/orv-core", R"("/srv/a b/orv-core" run)"},
      {"/srv/1%/orv-core", R"("/srv/1%%/orv-core" run)"},
      {"/srv/$x/orv-core", R"("/srv/$x/orv-core" run)"},
      {R"(/srv/"q"/orv-core)", R"(/bin/sh -c "exec \"$$0\" \"$$@\"" "/srv/\"q\"/orv-core" run)"},
      {R"(/srv/a\b/orv-core)", R"(/bin/sh -c "exec \"$$0\" \"$$@\"" "/srv/a\\b/orv-core" run)"},
      {"/srv/it's $x/orv-core", R"(/bin/sh -c "exec \"$$0\" \"$$@\"" "/srv/it's $$x/orv-core" run)"},
      {"/srv/a\tb/orv-core", "/bin/sh -c \"exec \\\"$$0\\\" \\\"$$@\\\"\" \"/srv/a\tb/orv-core\" run"},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_line(c.program, "run"), c.line) << c.program;
}

TEST(UnitText, RootWithSpaceAndPercentInEverySetting) {
  auto unit = unit_text("/srv/my 100% orv");
  ASSERT_TRUE(unit) << unit.error().chain();
  // Each expected text ends in a line feed, so anything added after the value would fail as well.
  for (const char* line : {
           "Description=orv local stack of /srv/my 100%% orv\n",
           "WorkingDirectory=/srv/my 100%% orv\n",
           "Environment=\"ORV_PROJECT_PATH=/srv/my 100%% orv\"\n",
           "ExecStart=\"/srv/my 100%% orv/orv-core\" service start --no-browser\n",
           "ExecStop=\"/srv/my 100%% orv/orv-core\" service stop\n",
           "WantedBy=default.target\n",
       }) {
    EXPECT_NE(unit->find(line), std::string::npos) << line << "in\n" << *unit;
  }
}

// Checks the quoting rules against systemd's own parser, so a wrong assumption shared by the code
// and the literal tests would show up here.
TEST(UnitText, SystemdLoadsTheUnitOfAwkwardRoots) {
  std::error_code ec;
  if (!fs::is_regular_file("/usr/bin/systemd-analyze", ec)) GTEST_SKIP() << "no systemd-analyze here";
  testing::TempDir dir;
  for (const std::string name : {"my 100% $HOME", R"(q"o b\c it's)", "trailing\\", "trailing "}) {
    const fs::path root = dir.path() / name;
    fs::create_directories(root);
    dir.write(root.lexically_relative(dir.path()) / "orv-core", "#!/bin/sh\n");
    // verify also complains about a command that is missing or not executable, so the stub needs
    // its execute permission.
    fs::permissions(root / "orv-core", fs::perms::owner_all);
    auto unit = unit_text(root);
    ASSERT_TRUE(unit) << unit.error().chain();
    const fs::path file = dir.write("OrvConsole_test.service", *unit);
    process::SpawnOptions verify;
    // "--man=no" skips the check of manual pages, which has nothing to do with the quoting.
    verify.argv = {"/usr/bin/systemd-analyze", "verify", "--man=no", file.string()};
    verify.out = process::Stdio::pipe;
    verify.err = process::Stdio::pipe;
    auto run = process::run(verify);
    ASSERT_TRUE(run) << run.error().chain();
    EXPECT_TRUE(run->status.success()) << name << "\n" << run->err << "\n" << *unit;
    // The exit status alone is not enough, since systemd can warn about a line, ignore it and
    // still load the unit.
    EXPECT_EQ(run->err, "") << name;
  }
}

TEST(UnitText, RootsNoUnitLineCanCarryAreRefused) {
  // The byte 0xFF cannot occur in UTF-8, so the third root fails the encoding check and the first
  // two the line break check.
  for (const std::string root : {"/srv/a\nb", "/srv/a\rb", "/srv/\xff"}) {
    auto unit = unit_text(root);
    ASSERT_FALSE(unit) << root;
  }
  EXPECT_NE(unit_text("/srv/a\nb").error().message().find("line break"), std::string::npos);
}

// A project that has everything install needs except what a case takes away.
class InstallRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test looks for config/systemd/user under this folder at its end, so a unit folder
    // created by mistake would be found there.
    env_.set("XDG_CONFIG_HOME", (home_.path() / "config").c_str());
    env_.set("HOME", home_.path().c_str());
    // No Node on PATH: only the bundled copy can be found.
    env_.set("PATH", (home_.path() / "empty").c_str());
  }
  // Empty files are enough, as install tests index.js and orv-core for being regular files and
  // does not read them.
  fs::path make_project(const fs::path& root, bool node, bool gateway, bool engine) {
    fs::create_directories(root);
    if (node) write(root / ".node" / "node");
    if (gateway) write(root / "MCP-servers" / "orv-console" / "dist" / "index.js");
    if (engine) write(root / "orv-core");
    return root;
  }
  // ASSERT_NE returns without a value, so it needs a void function; make_project returns a path
  // and could not hold it.
  static void write(const fs::path& path) {
    fs::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  testing::TempDir home_;
  testing::TempDir project_;
  testing::EnvGuard env_;
};

TEST_F(InstallRefusal, MissingPiecesAndUnnamableRootWriteNothing) {
  const fs::path root = project_.path();
  struct Case {
    fs::path root;
    bool node, gateway, engine;
    std::string error;
  };
  // The first three cases each lack one piece, in the order install looks for them, so the
  // expected message is the first one met. The last project is complete and gets as far as
  // unit_text, which refuses the line feed in its name.
  const std::vector<Case> cases = {
      {root / "a", false, true, true,
       "no bundled Node (.node/node) and no system Node ≥22.13 on PATH (node:sqlite is required)"},
      {root / "b", true, false, true,
       "gateway not built: " + (root / "b" / "MCP-servers" / "orv-console").string() + "/dist/index.js"},
      {root / "c", true, true, false, "orv-core not found at " + (root / "c" / "orv-core").string()},
      {root / "d\ne", true, true, true, "line break"},
  };
  for (const Case& c : cases) {
    make_project(c.root, c.node, c.gateway, c.engine);
    auto result = install(c.root);
    ASSERT_FALSE(result) << c.root;
    EXPECT_NE(result.error().chain().find(c.error), std::string::npos) << result.error().chain();
  }
  // install creates the unit folder after unit_text has succeeded, so even the last case must
  // leave no folder behind.
  EXPECT_FALSE(fs::exists(home_.path() / "config" / "systemd" / "user"));
}

}  // namespace
}  // namespace orv::service
