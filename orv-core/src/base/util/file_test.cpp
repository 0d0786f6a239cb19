// Whole-file reads and the touch of a file.
#include "util/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace orv::util {
namespace {

namespace fs = std::filesystem;

class Touch : public ::testing::Test {
 protected:
  // A test may take the folder's permissions away; give them back so that
  // the folder can be removed.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all); }
  static struct stat info(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st;
  }
  static void age(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  orv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path();
};

TEST_F(Touch, MovesTheTimeAndKeepsTheContent) {
  const fs::path f = dir_ / "MEMORY.md";
  std::ofstream(f) << "kept";
  age(f);
  const auto before = info(f).st_mtime;
  touch(f);
  const auto after = info(f);
  EXPECT_GT(after.st_mtime, before + 3600);
  EXPECT_EQ(after.st_size, 4);
  std::ifstream in(f);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "kept");
}

TEST_F(Touch, LeavesMissingFoldersAndUnwritableFilesAlone) {
  touch(dir_ / "missing.md");
  EXPECT_FALSE(fs::exists(dir_ / "missing.md"));

  touch(dir_);  // a folder cannot be opened for writing
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  touch(dir_ / "fifo");  // must not block waiting for a reader

  if (::geteuid() != 0) {
    const fs::path ro = dir_ / "ro.md";
    std::ofstream(ro) << "x";
    age(ro);
    const auto before = info(ro).st_mtime;
    fs::permissions(ro, fs::perms::owner_read);
    touch(ro);
    EXPECT_EQ(info(ro).st_mtime, before);
  }
}

}  // namespace
}  // namespace orv::util
