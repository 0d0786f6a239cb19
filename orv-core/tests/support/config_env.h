// The fixture of the configuration tests: a fresh temporary folder that is
// also the current folder and $HOME's parent, with the environment variables
// the memory settings read cleared, all restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::config::testing {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    root_ = tmp_.path();
    std::filesystem::create_directories(root_ / "cwd");
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::current_path(root_ / "cwd");
    cwd_ = std::filesystem::current_path();
    home_ = std::filesystem::canonical(root_ / "home");
    set("HOME", home_.c_str());
    for (const char* name : {"ORV_MEMORY_ROOT", "ORV_PROJECT_PATH", "ORV_MEMORY_EXTRACTION_PROVIDER"}) {
      set(name, nullptr);
    }
  }

  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  // Sets (or, with nullptr, removes) a variable for this test.
  void set(const std::string& name, const char* value) { env_.set(name, value); }

  // Writes `text` to `path`, creating its folders.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  orv::testing::TempDir tmp_;
  std::filesystem::path root_;  // the test's own folder
  std::filesystem::path cwd_;   // the current folder during the test
  std::filesystem::path home_;  // $HOME during the test

 private:
  std::filesystem::path old_cwd_;
  orv::testing::EnvGuard env_;
};

}  // namespace orv::config::testing
