// The auto-update switch as the environment sets it, and where the
// install's project root is found.
#include "auto_updater/auto_updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::auto_updater {
namespace {

namespace fs = std::filesystem;

TEST(AutoUpdateEnabled, OffInTheCloudStackOrWhenSwitchedOff) {
  struct Case {
    const char* stack;  // nullptr: unset
    const char* mode;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, true},  {nullptr, "", true},       {nullptr, "0", false},
      {nullptr, " OFF ", false}, {nullptr, "False", false}, {nullptr, "no", true},
      {nullptr, "notify", true}, {nullptr, "forced", true}, {nullptr, "1", true},
      {"cloud", nullptr, false}, {" cloud\n", "on", false}, {"Cloud", nullptr, true},
      {"local", "off", false},
  };
  for (const auto& c : cases) {
    orv::testing::EnvGuard env;
    env.set("ORV_STACK", c.stack);
    env.set("ORV_AUTO_UPDATE", c.mode);
    EXPECT_EQ(auto_update_enabled(), c.enabled)
        << "ORV_STACK=" << (c.stack ? c.stack : "<unset>")
        << " ORV_AUTO_UPDATE=" << (c.mode ? c.mode : "<unset>");
  }
}

class ProjectRoot : public ::testing::Test {
 protected:
  void SetUp() override { back_ = fs::current_path(); }
  void TearDown() override { fs::current_path(back_); }
  fs::path back_;
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

TEST_F(ProjectRoot, TheSettingThenTheProgramsInstallThenTheNearestMarkedFolder) {
  const fs::path project = dir_.path() / "project";
  const fs::path deep = project / "a" / "b" / "c" / "d" / "e";
  fs::create_directories(deep);
  std::ofstream(project / "orv-core.db").put('x');
  const fs::path install = dir_.path() / "install";
  fs::create_directories(install / ".orv");
  const fs::path loose = dir_.path() / "loose";
  fs::create_directories(loose);
  fs::current_path(deep);

  env_.set("ORV_PROJECT_PATH", loose.c_str());
  EXPECT_EQ(project_root_from_exe(install / "orv-core").value(), loose);

  // A setting that names nothing is passed over: an installed program's own
  // folder comes next, then the nearest marked folder above the working one.
  env_.set("ORV_PROJECT_PATH", (dir_.path() / "missing").c_str());
  EXPECT_EQ(project_root_from_exe(install / "orv-core").value(), install);
  EXPECT_EQ(project_root_from_exe(loose / "orv-core").value(), project);

  // Nothing marked at or above the working folder: the working folder.
  fs::current_path(loose);
  EXPECT_EQ(project_root_from_exe(dir_.path() / "orv-core").value(), fs::current_path());
}

}  // namespace
}  // namespace orv::auto_updater
