// Owner-only folders on a real file system, under the most permissive umask.
#include "util/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Umask 000: whatever is not made owner-only on purpose ends up open to all.
class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ::umask(0); }
  void TearDown() override { ::umask(saved_); }

  orv::testing::TempDir dir_;
  mode_t saved_ = 0;
};

TEST_F(PrivateDir, NewFolderIsOwnerOnlyAndItsParentsAreOrdinary) {
  const fs::path target = dir_.path() / "a" / "b" / ".orv";
  EXPECT_FALSE(create_private_dir(target));
  EXPECT_EQ(mode_of(target), 0700u);
  EXPECT_EQ(mode_of(dir_.path() / "a"), 0777u);
  EXPECT_EQ(mode_of(dir_.path() / "a" / "b"), 0777u);

  // A trailing separator names the same folder, not a parent of it.
  const fs::path slashed = dir_.path() / "c" / ".orv" / "";
  EXPECT_FALSE(create_private_dir(slashed));
  EXPECT_EQ(mode_of(dir_.path() / "c" / ".orv"), 0700u);
  EXPECT_EQ(mode_of(dir_.path() / "c"), 0777u);
}

TEST_F(PrivateDir, ExistingFolderKeepsItsMode) {
  const fs::path existing = dir_.path() / "open";
  fs::create_directory(existing);
  fs::permissions(existing, static_cast<fs::perms>(0755));
  EXPECT_FALSE(create_private_dir(existing));
  EXPECT_EQ(mode_of(existing), 0755u);

  // A link to a folder is that folder; neither is changed.
  fs::create_directory_symlink(existing, dir_.path() / "link");
  EXPECT_FALSE(create_private_dir(dir_.path() / "link"));
  EXPECT_EQ(mode_of(existing), 0755u);
}

TEST_F(PrivateDir, WhatIsNotAFolderFails) {
  const fs::path file = dir_.write("file", "x");
  EXPECT_EQ(create_private_dir(file), std::error_code(EEXIST, std::generic_category()));
  EXPECT_TRUE(fs::is_regular_file(file));

  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "dangling");
  EXPECT_EQ(create_private_dir(dir_.path() / "dangling"),
            std::error_code(EEXIST, std::generic_category()));

  EXPECT_TRUE(create_private_dir(file / "below"));  // a parent that is a file
}

}  // namespace
}  // namespace orv::util
