// The gateway's base address.
#include "gateway/base_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/temp_dir.h"

namespace orv::gateway {
namespace {

namespace fs = std::filesystem;

// Checks base_url against a temporary project folder and a controlled environment. SetUp creates
// the folders, records four variables and unsets them, then points ORV_PROJECT_PATH at the folder.
// TearDown puts the recorded values back, so the tests leave the process environment as they found
// it.
class BaseUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / ".orv");  // marks the folder as a project root
    fs::create_directories(root_ / "MCP-servers" / "orv-console");
    for (const char* name : {"ORV_GATEWAY_URL", "GATEWAY_BASE_URL", "WEB_PORT", "ORV_PROJECT_PATH"}) {
      const char* v = std::getenv(name);
      // Copied before unsetenv, which may invalidate the pointer. An unset variable is kept as
      // nullopt, apart from one set to an empty string, so TearDown can restore either state.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("ORV_PROJECT_PATH", root_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  // Must stay declared before `root_`, whose initialiser reads its path.
  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(BaseUrl, VariablesFirstWithoutTrailingSlashes) {
  ::setenv("ORV_GATEWAY_URL", " http://gw.local:1234/// ", 1);
  ::setenv("GATEWAY_BASE_URL", "http://second", 1);
  EXPECT_EQ(base_url(project::Root{root_}), "http://gw.local:1234");

  ::setenv("ORV_GATEWAY_URL", "   ", 1);
  EXPECT_EQ(base_url(project::Root{root_}), "http://second");

  ::setenv("ORV_GATEWAY_URL", "///", 1);
  ::setenv("GATEWAY_BASE_URL", "http://third/", 1);
  EXPECT_EQ(base_url(project::Root{root_}), "http://third");
}

TEST_F(BaseUrl, LoopbackWithTheConsolePort) {
  // No .env file exists yet, so this is the default port; the second call must pick up the file
  // written in between.
  EXPECT_EQ(base_url(project::Root{root_}), "http://127.0.0.1:8765");
  std::ofstream(root_ / "MCP-servers" / "orv-console" / ".env") << "WEB_PORT=9001\n";
  EXPECT_EQ(base_url(project::Root{root_}), "http://127.0.0.1:9001");
}

}  // namespace
}  // namespace orv::gateway
