// Brand-mode switch, file touch and error re-wrap.
#include "principal/helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "util/env.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class BrandStack : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so the value is saved here and put back in
  // TearDown; an empty optional records that the variable was unset.
  void SetUp() override { saved_ = env::get("ORV_STACK"); }
  void TearDown() override {
    if (saved_) env::set("ORV_STACK", *saved_);
    else env::unset("ORV_STACK");
  }
  std::optional<std::string> saved_;
};

TEST_F(BrandStack, ExactNameAfterTrimming) {
  // An unset variable (nullopt) and an empty one ("") are separate cases, and both must give
  // false. The byte escapes stand in their own literals because a hex escape would otherwise
  // swallow the "b" of "brand".
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {std::nullopt, false},  {"brand", true},       {" brand ", true},  {"\tbrand\n", true},
      {"\xE3\x80\x80" "brand", true},  // ideographic space is Unicode white space
      {"Brand", false},       {"brands", false},     {"", false},        {"lab", false},
      {"br and", false},      {"\xFF" "brand", false},
  };
  for (const auto& c : cases) {
    if (c.value) env::set("ORV_STACK", *c.value);
    else env::unset("ORV_STACK");
    EXPECT_EQ(brand::is_brand_stack(), c.on) << (c.value ? *c.value : "<unset>");
  }
}

class Touch : public ::testing::Test {
 protected:
  // A test may take the folder's permissions away; give them back so that
  // the folder can be removed.
  void TearDown() override { fs::permissions(dir_, fs::perms::owner_all); }
  // A failed stat is recorded as a test failure and the zeroed struct is returned, so the test
  // runs on.
  static struct stat info(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st;
  }
  // Two days back is far enough for whole-second st_mtime values to show the move.
  static void age(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  orv::testing::TempDir tmp_;
  // Declared after tmp_, because members are initialised in declaration order and this one reads
  // tmp_.
  fs::path dir_ = tmp_.path();
};

TEST_F(Touch, MovesTheTimeAndKeepsTheContent) {
  const fs::path f = dir_ / "MEMORY.md";
  std::ofstream(f) << "kept";
  age(f);
  const auto before = info(f).st_mtime;
  fs_util::touch(f);
  const auto after = info(f);
  // The file starts 172800 seconds old, so a touch clears this one-hour margin whatever the file
  // system's time resolution.
  EXPECT_GT(after.st_mtime, before + 3600);
  EXPECT_EQ(after.st_size, 4);
  std::ifstream in(f);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "kept");
}

TEST_F(Touch, LeavesMissingFoldersAndUnwritableFilesAlone) {
  fs_util::touch(dir_ / "missing.md");
  EXPECT_FALSE(fs::exists(dir_ / "missing.md"));

  fs_util::touch(dir_);  // a folder cannot be opened for writing
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs_util::touch(dir_ / "fifo");  // must not block waiting for a reader

  // Root may write in spite of the permission bits, so the read-only case would not hold for it.
  if (::geteuid() != 0) {
    const fs::path ro = dir_ / "ro.md";
    std::ofstream(ro) << "x";
    age(ro);
    const auto before = info(ro).st_mtime;
    fs::permissions(ro, fs::perms::owner_read);
    fs_util::touch(ro);
    EXPECT_EQ(info(ro).st_mtime, before);
  }
}

TEST(RewrapMessage, KeepsOnlyTheOutermostMessage) {
  // Each context call wraps the error before it, which makes "store fact" the outermost message
  // and the other two its causes.
  const Error inner = Error("disk full").context("write chunk").context("store fact");
  const Error out = cli::rewrap_message(inner);
  EXPECT_EQ(out.message(), "store fact");
  EXPECT_TRUE(out.causes().empty());
  EXPECT_EQ(out.chain(), "store fact");
}

}  // namespace
}  // namespace orv
