// The file-or-standard-input argument against real files and a real
// standard input, and the next-run text in UTC and in another zone.
#include "cli/text_arg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/temp_dir.h"

namespace orv::cli {
namespace {

using namespace std::chrono;

// Standard input read from `file` while the object lives.
class StdinFrom {
 public:
  explicit StdinFrom(const std::filesystem::path& file) : saved_(::dup(STDIN_FILENO)) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(ReadTextArg, ALoneDashReadsStandardInputAndAnythingElseNamesAFile) {
  orv::testing::TempDir dir;
  dir.write("in.txt", "from stdin\n");
  dir.write(" - ", "a file named blank-dash-blank\n");
  dir.write("note.md", "from a file\n");
  StdinFrom in(dir.path() / "in.txt");
  auto dash = read_text_arg(" - ");
  ASSERT_TRUE(dash) << dash.error().chain();
  EXPECT_EQ(*dash, "from stdin\n");

  const struct {
    std::string arg;
    std::string text;
  } files[] = {
      {(dir.path() / "note.md").string(), "from a file\n"},
      {(dir.path() / " - ").string(), "a file named blank-dash-blank\n"},
  };
  for (const auto& f : files) {
    auto text = read_text_arg(f.arg);
    ASSERT_TRUE(text) << f.arg << ": " << text.error().chain();
    EXPECT_EQ(*text, f.text);
  }
}

TEST(ReadTextArg, AMissingFileOrBytesThatAreNotUtf8AreErrors) {
  orv::testing::TempDir dir;
  dir.write("bad.txt", std::string("\xff\xfe", 2));
  auto missing = read_text_arg((dir.path() / "gone.txt").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("No such file or directory"), std::string::npos);
  EXPECT_FALSE(read_text_arg((dir.path() / "bad.txt").string()));
}

TEST(FormatNextRun, UtcHasItsSuffixAndAnotherZoneShowsItsOwnClock) {
  const auto utc = user_time::UserZone::named("UTC");
  const auto tokyo = user_time::UserZone::named("Asia/Tokyo");
  const auto berlin = user_time::UserZone::named("Europe/Berlin");
  ASSERT_TRUE(utc && tokyo && berlin);
  // Friday 2026-01-30 20:15:42 UTC.
  const user_time::UtcDateTime at = sys_days{year{2026} / January / 30} + hours(20) + minutes(15) + seconds(42);
  EXPECT_EQ(format_next_run(at, *utc), "Fri 2026-01-30 20:15 UTC");
  EXPECT_EQ(format_next_run(at, *tokyo), "Sat 2026-01-31 05:15");
  EXPECT_EQ(format_next_run(at, *berlin), "Fri 2026-01-30 21:15");
  EXPECT_EQ(format_next_run(std::nullopt, *utc), std::nullopt);
}

}  // namespace
}  // namespace orv::cli
