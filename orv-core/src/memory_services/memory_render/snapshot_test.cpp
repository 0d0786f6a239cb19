/*
 * Checks the writing of MEMORY.md against real files in temporary folders, and the fingerprint of
 * its body on plain strings. The writing tests compare the returned flag with the bytes left on
 * disk, since false must mean that the stored text was kept. One test forks two writers while the
 * parent keeps reading, to show that a replacement is seen whole or not at all. The sample
 * renderings differ in their stamp line alone, so both halves can show that the stamp does not
 * count.
 */
#include "memory_render/snapshot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fork_children.h"
#include "support/temp_dir.h"

namespace orv::memory::render {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;
using orv::testing::TempDir;

// Same body as kSecondStamp; only the time in the stamp line differs, so any difference in outcome
// comes from the stamp.
constexpr std::string_view kFirst =
    "# Memory\n<!-- rendered by orv-core memory_render at 2024-05-01 10:00:00 -->\n- [PREF] "
    "tea\n\n";
constexpr std::string_view kSecondStamp =
    "# Memory\n<!-- rendered by orv-core memory_render at 2024-05-02 11:30:00 -->\n- [PREF] "
    "tea\n\n";

// Whether the child has ended, leaving it to be reaped by wait_all.
bool ended(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when the child is still running, and si_pid then stays 0;
  // hence the zeroed struct and the comparison with `pid`. WNOWAIT leaves the child waitable.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

fs::file_time_type an_hour_ago() {
  return fs::file_time_type::clock::now() - std::chrono::hours(1);
}

TEST(WriteMemoryMd, ANewStampAloneKeepsTheBytesAndRenewsTheTime) {
  TempDir dir;
  const fs::path file = dir.path() / "MEMORY.md";
  auto first = write_memory_md(dir.path(), kFirst);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  EXPECT_EQ(read_file(file), kFirst);

  const auto old = an_hour_ago();
  // Set back by an hour so that the renewal shows even where file times are coarse; the check
  // below asks only for more than 30 minutes of difference.
  fs::last_write_time(file, old);
  auto again = write_memory_md(dir.path(), kSecondStamp);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(*again);
  // The old stamp is still in the file: an unchanged body keeps the earlier bytes, not the newly
  // offered ones.
  EXPECT_EQ(read_file(file), kFirst);
  EXPECT_GT(fs::last_write_time(file), old + std::chrono::minutes(30));
}

TEST(WriteMemoryMd, LineEndsAndAFinalBreakCountAsUnchanged) {
  struct Case {
    std::string_view stored;
    std::string_view offered;
    bool written;
  };
  // A single final line end is optional, but "\n\n" adds an empty line to the body and so forces a
  // write. "<!--  rendered" with two blanks is not the stamp prefix and counts as body text. The
  // last row offers identical bytes, yet it is written because the stored file is not valid UTF-8.
  const Case cases[] = {
      {"# Memory\n- tea\n", "# Memory\r\n- tea\r\n", false},
      {"# Memory\r\n- tea\r\n", "# Memory\n- tea\n", false},
      {"# Memory\n- tea\n", "# Memory\n- tea", false},
      {"# Memory\n- tea", "<!-- rendered by x -->\n# Memory\n- tea\n", false},
      {"# Memory\n- tea\n", "# Memory\n- tea\n\n", true},
      {"# Memory\n- tea\n", "# Memory\n- coffee\n", true},
      {"<!-- rendered by x -->\n", "<!--  rendered by x -->\n", true},
      {"# Memory\n- t\xff\n", "# Memory\n- t\xff\n", true},  // not UTF-8: replaced
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("MEMORY.md", c.stored);
    auto wrote = write_memory_md(dir.path(), c.offered);
    ASSERT_TRUE(wrote) << wrote.error().chain();
    EXPECT_EQ(*wrote, c.written) << c.offered;
    // When nothing was written the stored bytes must survive exactly, including their CRLF ends.
    EXPECT_EQ(read_file(dir.path() / "MEMORY.md"), c.written ? c.offered : c.stored) << c.offered;
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"MEMORY.md"});
  }
}

TEST(WriteMemoryMd, AMissingFolderIsNotCreated) {
  TempDir dir;
  auto wrote = write_memory_md(dir.path() / "absent", kFirst);
  ASSERT_FALSE(wrote);
  EXPECT_TRUE(wrote.error().chain().starts_with("write MEMORY.md snapshot: "))
      << wrote.error().chain();
  // The failed write must not leave the folder behind as a side effect.
  EXPECT_FALSE(fs::exists(dir.path() / "absent"));
}

// Two writers with different renderings race; a reader in the parent must
// only ever see one of the two whole, and nothing but MEMORY.md may remain.
TEST(WriteMemoryMd, RacingWritersLeaveOneWholeRenderingAndNoTemporaryFile) {
  TempDir dir;
  // The two texts differ in both letter and length, so a mixture or a shortened copy equals
  // neither.
  const std::string a = "# Memory\n" + std::string(64 * 1024, 'a') + "\n";
  const std::string b = "# Memory\n" + std::string(96 * 1024, 'b') + "\n";
  std::vector<pid_t> pids;
  for (const std::string* text : {&a, &b}) {
    pids.push_back(orv::testing::fork_child([&] {
      for (int i = 0; i < 150; ++i) {
        // _exit ends the child without running destructors, so its copy of `dir` does not clean up
        // the folder the others are still using.
        if (!write_memory_md(dir.path(), *text)) ::_exit(1);
      }
    }));
  }
  const fs::path file = dir.path() / "MEMORY.md";
  std::size_t torn = 0;
  for (int reads = 0; reads < 2000 && torn == 0; ++reads) {
    const std::string seen = read_file(file);
    // An empty read is not counted, as the file does not exist until a writer has finished its
    // first replacement. The size stored is therefore never 0, and it ends the loop.
    if (!seen.empty() && seen != a && seen != b) torn = seen.size();
    if (ended(pids[0]) && ended(pids[1])) break;
  }
  // Both writers must be finished before the last read, or the file and the listing could still
  // change.
  ASSERT_NO_FATAL_FAILURE(orv::testing::wait_all(pids));
  EXPECT_EQ(torn, 0u) << "a reader saw a torn MEMORY.md";
  const std::string last = read_file(file);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"MEMORY.md"});
}

TEST(RenderBodyHash, SixteenHexDigitsOfTheBodyAlone) {
  EXPECT_EQ(render_body_hash(""), "e3b0c44298fc1c14");
  // A text of nothing but a stamp line has an empty body, so it must hash like the empty text
  // above.
  EXPECT_EQ(render_body_hash("<!-- rendered by orv-core at noon -->\n"), "e3b0c44298fc1c14");
  EXPECT_EQ(render_body_hash(kFirst), render_body_hash(kSecondStamp));
  // The fingerprint follows the same rules as the write test: CRLF reads as LF and one final line
  // end is ignored.
  EXPECT_EQ(render_body_hash("# Memory\r\n- tea\r\n"), render_body_hash("# Memory\n- tea"));
  EXPECT_NE(render_body_hash("# Memory\n- tea\n"), render_body_hash("# Memory\n- coffee\n"));
  const std::string hash = render_body_hash(kFirst);
  ASSERT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
}

}  // namespace
}  // namespace orv::memory::render
