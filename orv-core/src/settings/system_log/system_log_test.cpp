// The system log: invocation lines, the size limit, opening for appending and
// the in-place rotation.
#include "system_log/system_log.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "util/env.h"
#include "util/file.h"

namespace orv::system_log {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = 1048576;

using orv::testing::is_stamp;
using orv::testing::stamped;

TEST(SystemLogTimestamp, IsUtcToTheSecondWithZ) {
  const std::string ts = timestamp();
  EXPECT_TRUE(is_stamp(ts)) << ts;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char expect[32];
  std::strftime(expect, sizeof expect, "%Y-%m-%d", &tm);
  EXPECT_EQ(ts.substr(0, 10), expect);
}

TEST(SystemLogLimit, ReadsUnsignedMebibytes) {
  const struct {
    std::optional<std::string> text;
    std::uint64_t bytes;
  } cases[] = {
      {std::nullopt, 5 * kMiB}, {"10", 10 * kMiB}, {"+10", 10 * kMiB}, {"0", 0},
      {"007", 7 * kMiB},        {"-1", 5 * kMiB},  {"1.5", 5 * kMiB},  {"", 5 * kMiB},
      {" 10", 5 * kMiB},        {"10 ", 5 * kMiB}, {"+", 5 * kMiB},    {"++10", 5 * kMiB},
      {"+-1", 5 * kMiB},        {"1e3", 5 * kMiB}, {"0x10", 5 * kMiB},
      {"99999999999999999999999", 5 * kMiB},  // does not fit: not such a number
      {"18446744073709551615", UINT64_MAX},   // fits, the product saturates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_limit_bytes(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.bytes)
        << (c.text ? *c.text : "<unset>");
  }
}

TEST(SystemLogLine, JoinsArgumentsWithoutQuoting) {
  const std::string args[] = {"mem", "search", "two words", "--token=***"};
  EXPECT_EQ(invocation_line("2026-03-05 07:08:09Z", 42, "orv-core", args),
            "--- [2026-03-05 07:08:09Z pid=42] orv-core mem search two words --token=*** "
            "(stderr NOT redirected on windows yet) ---\n");
  EXPECT_EQ(invocation_line("T", 1, "", {}), "--- [T pid=1]   (stderr NOT redirected on windows yet) ---\n");
}

TEST(SystemLogLine, ControlCharactersAreEscapedSoEachInvocationIsOneLine) {
  const struct {
    std::string arg;
    std::string logged;
  } cases[] = {
      {"plain words, é and 日本", "plain words, é and 日本"},
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
      {"\x1f\x7f ~", "\\x1f\\x7f ~"},
      // The backslash is doubled, so a logged "\n" is always a line break.
      {"C:\\new \\x1b", "C:\\\\new \\\\x1b"},
      // C1 controls (NEL, CSI) and the Unicode line and paragraph separators.
      {"a\u0085b\u009bc\u00a0d", "a\\xc2\\x85b\\xc2\\x9bc\u00a0d"},
      {"a\u2028b\u2029c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
      // Bytes outside valid UTF-8, one escape each.
      {"\xff\xc3(\xe2\x80", "\\xff\\xc3(\\xe2\\x80"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a UTF-16 surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_for_log(c.arg), c.logged) << c.arg;
    const std::string args[] = {c.arg};
    const std::string line = invocation_line("T", 1, "orv-core", args);
    EXPECT_EQ(line, "--- [T pid=1] orv-core " + c.logged + " (stderr NOT redirected on windows yet) ---\n");
  }

  // The forged line of an argument never starts a line of its own, nor does
  // a crafted executable name.
  const std::string forged[] = {"credentials", "srv\n--- [2020-01-01 00:00:00Z pid=1] orv-core FORGED ---",
                                "list"};
  EXPECT_EQ(invocation_line("T", 7, "orv\ncore", forged),
            "--- [T pid=7] orv\\ncore credentials srv\\n--- [2020-01-01 00:00:00Z pid=1] orv-core FORGED --- "
            "list (stderr NOT redirected on windows yet) ---\n");
}

class SystemLog : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = env::get("ORV_LOG_MAX_MB");
    env::unset("ORV_LOG_MAX_MB");
    fs::create_directories(root_ / ".orv");
    log_ = root_ / ".orv" / "system.log";
  }
  void TearDown() override {
    if (saved_) env::set("ORV_LOG_MAX_MB", *saved_);
    else env::unset("ORV_LOG_MAX_MB");
  }

  void write(const std::string& bytes) { std::ofstream(log_, std::ios::binary) << bytes; }
  std::string read() { return util::read_file(log_).value(); }

  // Runs the rotation and returns what it printed on standard error.
  std::string rotate_now() {
    ::testing::internal::CaptureStderr();
    rotate(root_);
    return ::testing::internal::GetCapturedStderr();
  }

  // Numbered lines of 100 bytes each, `total` bytes in all (the last one cut).
  static std::string lines(std::size_t total) {
    std::string out;
    out.reserve(total + 100);
    for (int i = 0; out.size() < total; ++i) {
      std::string line = "line " + std::to_string(i) + " ";
      line.resize(99, 'x');
      out += line + '\n';
    }
    out.resize(total);
    return out;
  }

  // Splits a rotated log into its header line and the kept bytes.
  static std::pair<std::string, std::string> split(const std::string& text) {
    const auto nl = text.find('\n');
    return {text.substr(0, nl + 1), text.substr(nl + 1)};
  }

  std::optional<std::string> saved_;
  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  fs::path log_;
};

TEST_F(SystemLog, RotatesOnlyAboveTheLimit) {
  write(lines(5 * kMiB));
  EXPECT_EQ(rotate_now(), "");
  EXPECT_EQ(fs::file_size(log_), 5 * kMiB);

  write(lines(5 * kMiB + 1));
  const std::string err = rotate_now();
  const auto [header, kept] = split(read());
  EXPECT_EQ(err, fmt::format("[system.log] rotated in place: {} -> {} bytes\n", 5 * kMiB + 1,
                             header.size() + kept.size()));
}

TEST_F(SystemLog, KeepsWholeLinesFromTheEndAfterAHeader) {
  const std::string original = lines(6 * kMiB);
  write(original);
  rotate_now();
  const auto [header, kept] = split(read());
  EXPECT_TRUE(stamped(header, fmt::format("] log rotated (was 6291456 bytes, kept {} bytes) ---\n", kept.size())))
      << header;
  EXPECT_LE(kept.size(), kMiB);
  EXPECT_GT(kept.size(), kMiB - 100);
  EXPECT_TRUE(kept.starts_with("line ")) << kept.substr(0, 40);
  EXPECT_EQ(original.substr(original.size() - kept.size()), kept);
}

TEST_F(SystemLog, OneLongLineIsCutMidLine) {
  env::set("ORV_LOG_MAX_MB", "1");
  write(std::string(kMiB + 10, 'a') + "\n");
  rotate_now();
  const auto [header, kept] = split(read());
  // The tail's only line feed is its last byte, so nothing of it survives.
  EXPECT_EQ(kept, "");
  EXPECT_NE(header.find("(was 1048587 bytes, kept 0 bytes)"), std::string::npos) << header;

  write(std::string(kMiB + 10, 'b'));
  rotate_now();
  EXPECT_EQ(split(read()).second, std::string(kMiB / 5, 'b'));
}

TEST_F(SystemLog, LimitZeroLeavesTheHeaderAlone) {
  env::set("ORV_LOG_MAX_MB", "0");
  write("a\nb\n");
  const std::string err = rotate_now();
  const std::string text = read();
  EXPECT_TRUE(text.ends_with("] log rotated (was 4 bytes, kept 0 bytes) ---\n")) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_EQ(err, fmt::format("[system.log] rotated in place: 4 -> {} bytes\n", text.size()));

  write("");
  EXPECT_EQ(rotate_now(), "");  // an empty log is not larger than 0
}

TEST_F(SystemLog, AppendersKeepWritingIntoTheRotatedFile) {
  env::set("ORV_LOG_MAX_MB", "1");
  const std::string original = lines(2 * kMiB);
  write(original);
  struct stat before {};
  ASSERT_EQ(::stat(log_.c_str(), &before), 0);
  auto appender = open_system_log(root_);
  ASSERT_TRUE(appender.has_value());

  rotate_now();
  std::fputs("after rotation\n", appender->get());
  std::fflush(appender->get());

  struct stat after {};
  ASSERT_EQ(::stat(log_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  const std::string text = read();
  EXPECT_TRUE(text.ends_with(original.substr(original.size() - 50) + "after rotation\n"));
  EXPECT_LT(text.size(), kMiB / 5 + 200);
}

// Lines another process appends after the rotation has read the log land
// past the old end, which the rewrite cuts off; they must be moved down
// behind the kept tail. The appender waits until the rotation has closed
// its reading of the log, then appends while the rewrite is under way (an
// appender that comes later writes at the new end, with the same result).
TEST_F(SystemLog, LinesAppendedDuringTheRotationAreKept) {
  env::set("ORV_LOG_MAX_MB", "16");  // a large tail keeps the rewrite busy for a while
  const std::string original = lines(17 * kMiB);
  write(original);
  auto appender = open_system_log(root_);
  ASSERT_TRUE(appender.has_value());
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, log_.c_str(), IN_CLOSE_NOWRITE), 0);

  std::thread late([&] {
    pollfd p{watch, POLLIN, 0};
    ::poll(&p, 1, 10000);
    for (int i = 0; i < 3; ++i) {
      std::fprintf(appender->get(), "late %d\n", i);
      std::fflush(appender->get());
    }
  });
  const std::string err = rotate_now();
  late.join();
  ::close(watch);

  // The last line of the original is cut, so the first late line joins it.
  const std::string late_lines = "late 0\nlate 1\nlate 2\n";
  const auto [header, rest] = split(read());
  ASSERT_TRUE(rest.ends_with(late_lines))
      << "the log ends with: " << rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 150));
  const std::string kept = rest.substr(0, rest.size() - late_lines.size());
  EXPECT_TRUE(kept.starts_with("line ")) << kept.substr(0, 40);
  EXPECT_GT(kept.size(), 3 * kMiB);
  EXPECT_TRUE(original.ends_with(kept)) << "the kept part is not the end of the log as it was";
  EXPECT_TRUE(err.starts_with(fmt::format("[system.log] rotated in place: {} -> ", 17 * kMiB))) << err;
}

TEST_F(SystemLog, MissingLogIsSilent) {
  fs::remove(log_);
  EXPECT_EQ(rotate_now(), "");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(SystemLog, UnwritableLogReportsAndStaysAsItWas) {
  env::set("ORV_LOG_MAX_MB", "0");
  if (::geteuid() != 0) {
    write("kept as is\n");
    fs::permissions(log_, fs::perms::owner_read);
    EXPECT_EQ(rotate_now(), "[system.log] rotation failed (Permission denied) \u2014 log left at 11 bytes\n");
    EXPECT_EQ(read(), "kept as is\n");
    return;
  }
  // Root may write any plain file; a read-only kernel attribute refuses even root.
  const fs::path ro = "/sys/devices/system/cpu/online";
  if (!fs::exists(ro)) GTEST_SKIP() << "no read-only file that root cannot write";
  fs::create_symlink(ro, log_);
  EXPECT_EQ(rotate_now(), fmt::format("[system.log] rotation failed (Permission denied) \u2014 log left at {} bytes\n",
                                      fs::file_size(ro)));
}

TEST_F(SystemLog, UnopenableLogIsReturned) {
  fs::remove_all(root_ / ".orv");
  std::ofstream(root_ / ".orv") << "a file where the folder should be";
  EXPECT_FALSE(open_system_log(root_).has_value());
  fs::remove(root_ / ".orv");
}

}  // namespace
}  // namespace orv::system_log
