// .env parsing, loading into the environment, and the upward search.
#include "util/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/env.h"

namespace orv::dotenv {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks the parser on one block of text, then loading and the upward search against real files in
// a temporary folder. The file tests share a fixture that writes below its own root and removes
// the ORV_DOTENV variables after each test, since the environment belongs to the whole process.
// The loading tests compare both the returned count and the resulting variables, so a skipped
// assignment shows up in two ways.
TEST(Dotenv, ParseLines) {
  // The text ends without a newline, so LAST also covers a final line that is not terminated.
  const char* text =
      "# a comment\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED  =   padded value  \r\n"
      "export EXPORTED=yes\n"
      "export=kept-as-key\n"
      "DQ=\"a \\\"quoted\\\" line\\nnext \\\\ \\t\"\n"
      "SQ='no \\n escapes # here'\n"
      "INLINE=abc # dropped\n"
      "HASH=abc#kept\n"
      "QUOTED_COMMENT=\"x # y\" # dropped\n"
      "UNCLOSED=\"open\n"
      "MISMATCH='a\"\n"
      "EMPTY=\n"
      "EQUALS=a=b=c\n"
      "no equals sign here\n"
      "=no-key\n"
      "BAD KEY=x\n"
      "LAST=end";
  // Comparing the whole list checks order and omissions together: the comment, the blank line, the
  // line without "=", the empty key and the key holding a blank must leave no trace.
  EXPECT_EQ(parse(text), (Pairs{
                             {"PLAIN", "value"},
                             {"SPACED", "padded value"},
                             {"EXPORTED", "yes"},
                             {"export", "kept-as-key"},
                             {"DQ", "a \"quoted\" line\nnext \\ \\t"},
                             {"SQ", "no \\n escapes # here"},
                             {"INLINE", "abc"},
                             {"HASH", "abc#kept"},
                             {"QUOTED_COMMENT", "x # y"},
                             {"UNCLOSED", "\"open"},
                             {"MISMATCH", "'a\""},
                             {"EMPTY", ""},
                             {"EQUALS", "a=b=c"},
                             {"LAST", "end"},
                         }));
}

// Gives each test its own temporary root. Tests should use only the variables cleared in TearDown,
// or a value would leak into later tests of the same process.
class DotenvFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto* n : {"ORV_DOTENV_A", "ORV_DOTENV_B", "ORV_DOTENV_C"}) env::unset(n);
  }
  // Creates missing parent folders and replaces earlier contents. The temporary stream closes at
  // the end of the statement, so the bytes are written out before the test goes on to load the
  // file.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  orv::testing::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  fs::path root_ = tmp_.path();
};

TEST_F(DotenvFiles, LoadSetsOnlyUnsetVariablesUnlessOverriding) {
  auto file = root_ / ".env";
  write(file, "ORV_DOTENV_A=from-file\nORV_DOTENV_B=\"two\"\n");
  env::set("ORV_DOTENV_A", "from-env");
  // Two assignments in the file, but only B counts because A is set already.
  EXPECT_EQ(load_file(file), 1u);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "from-env");
  EXPECT_EQ(env::get("ORV_DOTENV_B"), "two");

  // An empty value counts as set, too.
  env::set("ORV_DOTENV_C", "");
  write(file, "ORV_DOTENV_C=filled\n");
  EXPECT_EQ(load_file(file), 0u);
  EXPECT_EQ(env::get("ORV_DOTENV_C"), "");

  write(file, "ORV_DOTENV_A=replaced\nORV_DOTENV_C=filled\n");
  EXPECT_EQ(load_file(file, true), 2u);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "replaced");
  EXPECT_EQ(env::get("ORV_DOTENV_C"), "filled");
}

TEST_F(DotenvFiles, MissingOrUnreadableFileIsIgnored) {
  EXPECT_EQ(load_file(root_ / "missing.env"), 0u);
  EXPECT_EQ(load_file(root_), 0u);  // a folder
}

TEST_F(DotenvFiles, RepeatedVariablesKeepTheFirstUnlessOverriding) {
  auto file = root_ / ".env";
  // The NUL is appended as a separate character because a string built from a literal would end at
  // it. The first value for B is therefore "x", NUL, "y".
  write(file, std::string("ORV_DOTENV_A=one\nORV_DOTENV_A=two\nORV_DOTENV_B=x") + '\0' +
                  "y\nORV_DOTENV_B=clean\nORV_DOTENV_A=three\n");
  // Applied are A=one and B=clean. The assignment holding the NUL does not claim the name B, so
  // the later one still takes effect.
  EXPECT_EQ(load_file(file), 2u);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "one");
  EXPECT_EQ(env::get("ORV_DOTENV_B"), "clean") << "a value holding NUL is passed over";

  // Clears the results of the first load, so the values checked below can come only from the
  // second.
  env::unset("ORV_DOTENV_A");
  env::unset("ORV_DOTENV_B");
  // Of five assignments only the one with the NUL is dropped; the three for A all count although
  // just the last one remains.
  EXPECT_EQ(load_file(file, true), 4u) << "every applicable assignment counts";
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "three");
  EXPECT_EQ(env::get("ORV_DOTENV_B"), "clean");
}

TEST_F(DotenvFiles, OnlyRegularFilesAreRead) {
  write(root_ / "real.env", "ORV_DOTENV_A=through-link\n");
  fs::create_symlink(root_ / "real.env", root_ / "link.env");
  EXPECT_EQ(load_file(root_ / "link.env"), 1u);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "through-link");

  const fs::path fifo = root_ / "fifo.env";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, root_ / "fifo-link.env");
  fs::create_symlink("/dev/null", root_ / "null.env");
  for (const fs::path& p : {fifo, root_ / "fifo-link.env", root_ / "null.env", root_}) {
    // Loads on another thread, so a read that blocks becomes a reported failure after five seconds
    // instead of hanging the test run. The captured path outlives the task because get() is called
    // in the same turn of the loop.
    auto loading = std::async(std::launch::async, [&] { return load_file(p); });
    if (loading.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
      ADD_FAILURE() << "loading " << p << " blocks";
      // A writer that opens and closes the FIFO ends the blocked read.
      ::close(::open(fifo.c_str(), O_WRONLY));
    }
    EXPECT_EQ(loading.get(), 0u) << p;
    const auto text = read_text(p);
    ASSERT_FALSE(text) << p;
    EXPECT_EQ(text.error().message(), "not a regular file") << p;
  }
  EXPECT_EQ(read_text(root_ / "missing.env").error().message(), "No such file or directory");
}

TEST_F(DotenvFiles, FilesOverFourMebibytesAreSkippedWithOneWarning) {
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  // Exactly at the limit: read whole, the last line included.
  std::string text(kLimit - 15, '#');
  // The last 15 bytes are left for the assignment, which is exactly that long with its newline.
  // Ending the filler here makes it one huge comment line; otherwise the assignment would belong
  // to the comment.
  text[kLimit - 16] = '\n';
  text += "ORV_DOTENV_A=1\n";
  ASSERT_EQ(text.size(), kLimit);
  const auto at_limit = root_ / "at-limit.env";
  write(at_limit, text);
  const auto read = read_text(at_limit);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->size(), kLimit);
  EXPECT_EQ(load_file(at_limit), 1u);
  EXPECT_EQ(env::get("ORV_DOTENV_A"), "1");

  // One byte more: nothing of it is loaded, and the warning comes once
  // however often start-up reads the file.
  const auto over = root_ / "over.env";
  // The new 15-byte assignment replaces 15 filler characters and the extra newline adds the one
  // byte over. With the assignment in front, a reader that merely cut the file at the limit would
  // still load it and fail the test.
  write(over, "ORV_DOTENV_B=1\n" + text.substr(15) + "\n");
  ASSERT_EQ(fs::file_size(over), kLimit + 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_file(over), 0u);
  // Overriding does not get round the size limit.
  EXPECT_EQ(load_file(over, true), 0u);
  const auto second = read_text(over);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(env::is_set("ORV_DOTENV_B"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "larger than 4 MiB");
  // Three reads took place during the capture, so an exact match proves the warning was printed
  // once.
  EXPECT_EQ(err, "[dotenv] WARNING: " + over.string() +
                     " is larger than 4 MiB, so none of its settings were loaded\n");
}

TEST_F(DotenvFiles, FindUpwardsTakesTheNearestAcceptedFolder) {
  auto project = root_ / "project";
  auto deep = project / "src" / "module";
  fs::create_directories(deep);
  write(root_ / ".env", "X=1\n");
  write(project / ".env", "X=2\n");
  write(project / "src" / ".env", "X=3\n");
  fs::create_directories(deep / ".env");  // a folder named .env does not count

  auto any = [](const fs::path&) { return true; };
  EXPECT_EQ(find_upwards(deep, any), project / "src");
  // A null accept becomes an empty std::function, which takes the nearest folder that has the
  // file.
  EXPECT_EQ(find_upwards(deep, nullptr), project / "src");
  EXPECT_EQ(find_upwards(project, any), project);

  // Only folders that pass the check are taken; others are walked past.
  auto is_project = [&](const fs::path& f) { return f == project; };
  // The src folder is nearer and has a .env file, but the check rejects it.
  EXPECT_EQ(find_upwards(deep, is_project), project);
  auto none = [](const fs::path&) { return false; };
  // With every folder rejected, the walk runs up to the file system root and ends there.
  EXPECT_EQ(find_upwards(deep, none), std::nullopt);

  // A relative start is taken from the working folder.
  auto cwd = fs::current_path();
  // The working folder is process-wide, so it is restored before the assertions, where a failure
  // could leave the test early.
  fs::current_path(deep);
  auto found = find_upwards(".", any);
  fs::current_path(cwd);
  ASSERT_TRUE(found);
  // Both sides are resolved first, since the temporary folder may be reached through a link while
  // the working folder is reported without one.
  EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(project / "src"));
}

}  // namespace
}  // namespace orv::dotenv
