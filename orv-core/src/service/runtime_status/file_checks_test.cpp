// File checks over real files and links in a temporary folder; the open
// step's seam stands in for a file that cannot be opened.
#include "runtime_status/file_checks.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::runtime_status {
namespace {

namespace fs = std::filesystem;
using Checks = std::vector<FileCheck>;
using Names = std::vector<std::string>;

TEST(FileChecks, MissingOkAndUnreadableInTheOrderGiven) {
  orv::testing::TempDir dir;
  dir.write("b.json", "{}");
  dir.write("a.db", "x");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const Names names = {"b.json", "nope", "a.db", "dangling", "b.json"};

  EXPECT_EQ(file_checks(dir.path(), names), (Checks{{"b.json", "ok"},
                                                    {"nope", "missing"},
                                                    {"a.db", "ok"},
                                                    {"dangling", "missing"},
                                                    {"b.json", "ok"}}));

  // A file that is there but will not open is unreadable; a missing one
  // stays missing and is never opened.
  std::vector<fs::path> opened;
  const auto refuse_a = [&](const fs::path& p) {
    opened.push_back(p);
    return p.filename() != "a.db";
  };
  EXPECT_EQ(file_checks(dir.path(), names, refuse_a), (Checks{{"b.json", "ok"},
                                                              {"nope", "missing"},
                                                              {"a.db", "unreadable"},
                                                              {"dangling", "missing"},
                                                              {"b.json", "ok"}}));
  EXPECT_EQ(opened, (std::vector<fs::path>{dir.path() / "b.json", dir.path() / "a.db",
                                           dir.path() / "b.json"}));
  EXPECT_TRUE(file_checks(dir.path(), Names{}).empty());
}

TEST(FileChecks, AMissingFolderMakesEveryNameMissing) {
  orv::testing::TempDir dir;
  EXPECT_EQ(file_checks(dir.path() / "absent", Names{"x"}), (Checks{{"x", "missing"}}));
}

}  // namespace
}  // namespace orv::runtime_status
