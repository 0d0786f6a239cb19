// Eight first runs of orv-core in one new project at once: every one ends
// well, and together they leave one core file with the schema of a single
// run and no more than one credential key, readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/orv_binary.h"
#include "support/orv_spawn.h"
#include "support/sql_fixture.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 8;
constexpr int kRounds = 20;

RunOptions in(const fs::path& dir) { return in_project(dir); }

std::vector<std::string> schema_of(const fs::path& dir) {
  auto db = open_core(dir / "orv-core.db");
  return schema(*db);
}

// Everything in .orv/ whose name starts with "credential.key" (a key, or a
// temporary file a creator left behind).
std::vector<fs::path> key_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / ".orv", ec))
    if (e.path().filename().string().starts_with("credential.key")) out.push_back(e.path());
  return out;
}

TEST(ConcurrentFirstRun, EightFirstRunsAtOnceAllSucceedWithOneSchema) {
  std::vector<std::string> single;
  {
    TempDir dir;
    RunResult r = run_orv({"migrate"}, in(dir.path()));
    ASSERT_EQ(r.code, 0) << r.err;
    single = schema_of(dir.path());
  }

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    std::vector<process::Child> children;
    for (int i = 0; i < kRuns; ++i) {
      auto child = process::spawn(orv_spawn_options({"migrate"}, in(dir.path())));
      ASSERT_TRUE(child) << child.error().chain();
      children.push_back(std::move(*child));
    }
    for (auto& child : children) {
      auto out = child.wait_with_output();
      ASSERT_TRUE(out) << out.error().chain();
      EXPECT_TRUE(out->status.success()) << "exit " << out->status.code << ": " << out->err;
      EXPECT_TRUE(out->out.starts_with("\u2705 schema up to date (version 109, ")) << out->out;
    }
    EXPECT_EQ(schema_of(dir.path()), single);

    const auto keys = key_files(dir.path());
    EXPECT_LE(keys.size(), 1u);
    for (const auto& key : keys) {
      EXPECT_EQ(key.filename(), "credential.key");
      struct stat st {};
      ASSERT_EQ(::stat(key.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace orv::testing
