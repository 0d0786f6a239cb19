// The state folder's ignore file: written by whoever makes the folder, never
// added to a folder the person already has.
#include "project/state_folder.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::project {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateFolder, ANewFolderIgnoresEverythingInIt) {
  orv::testing::TempDir dir;
  ASSERT_FALSE(create_state_folder(dir.path()));
  EXPECT_EQ(read(dir.path() / ".orv" / ".gitignore"), "*\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / ".orv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Made again (the file removed meanwhile): the person's choice stands.
  fs::remove(dir.path() / ".orv" / ".gitignore");
  ASSERT_FALSE(create_state_folder(dir.path()));
  EXPECT_FALSE(fs::exists(dir.path() / ".orv" / ".gitignore"));
}

TEST(StateFolder, AnExistingFolderIsLeftAsItIs) {
  orv::testing::TempDir dir;
  fs::create_directories(dir.path() / "kept" / ".orv");
  ASSERT_FALSE(create_state_folder(dir.path() / "kept"));
  EXPECT_FALSE(fs::exists(dir.path() / "kept" / ".orv" / ".gitignore"));

  // Missing parents are made too, and the new folder still gets its file.
  ASSERT_FALSE(create_state_folder(dir.path() / "new" / "deep"));
  EXPECT_EQ(read(dir.path() / "new" / "deep" / ".orv" / ".gitignore"), "*\n");

  std::ofstream(dir.path() / "file") << "";
  EXPECT_TRUE(create_state_folder(dir.path() / "file"));
}

}  // namespace
}  // namespace orv::project
