// The ZIP writer read back by Python's zipfile and by our reader: entry
// order, deflate for every entry (an empty one too), UTF-8 names, the DOS
// time as the caller's UTC reading under a zone far from UTC, and the bytes.
#include "zip/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_listing.h"
#include "zip/zip.h"

namespace orv::zip {
namespace {

using orv::testing::TempDir;

TEST(ZipWriter, UtcReadingOfAnInstant) {
  // 2024-03-10 07:30:59 UTC, the day US clocks jump forward.
  EXPECT_EQ(utc_reading(1710055859), (DosTime{2024, 3, 10, 7, 30, 59}));
  EXPECT_EQ(utc_reading(0), (DosTime{1970, 1, 1, 0, 0, 0}));
}

TEST(ZipWriter, EntriesReadBackInOrderWithTheirBytesTimesAndMethod) {
  struct TzReset {
    ~TzReset() { ::tzset(); }
  } tz_reset;  // runs after env has put TZ back
  orv::testing::EnvGuard env;
  env.set("TZ", "Asia/Kolkata");  // +05:30: an hour-only compensation would show
  ::tzset();
  TempDir dir;
  const auto path = dir.path() / "out.zip";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const DosTime when{2023, 12, 31, 23, 58, 42};
  const std::string big(200000, 'x');
  {
    auto w = Writer::open_fd(fd, "out.zip");
    ASSERT_TRUE(w) << w.error().chain();
    ASSERT_TRUE(w->add("z-first.md", when, "zeta\n"));
    ASSERT_TRUE(w->add("memory/caf\u00e9 \u00b7 notes.md", when, "caf\u00e9"));
    // Streamed without a size, in pieces; then an empty streamed entry.
    ASSERT_TRUE(w->begin("chunks.jsonl", when));
    ASSERT_TRUE(w->write(big.substr(0, 70000)));
    ASSERT_TRUE(w->write(big.substr(70000)));
    ASSERT_TRUE(w->begin("empty.txt", when));
    ASSERT_TRUE(w->add("a-last.json", when, "{}"));
    auto done = w->finish();
    ASSERT_TRUE(done) << done.error().chain();
  }
  ::close(fd);

  const auto listed = orv::testing::list_zip(path);
  ASSERT_EQ(orv::testing::entry_names(listed),
            (std::vector<std::string>{"z-first.md", "memory/caf\u00e9 \u00b7 notes.md",
                                      "chunks.jsonl", "empty.txt", "a-last.json"}));
  const std::vector<std::string> bytes{"zeta\n", "caf\u00e9", big, "", "{}"};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(listed[i].name);
    EXPECT_EQ(listed[i].data, bytes[i]);
    EXPECT_EQ(listed[i].method, 8);             // deflated
    EXPECT_EQ(listed[i].flags & 0x1u, 0u);      // not encrypted
    EXPECT_EQ(listed[i].date_time, (std::array<int, 6>{2023, 12, 31, 23, 58, 42}));
  }
  EXPECT_NE(listed[1].flags & 0x800u, 0u);  // the name is flagged UTF-8

  auto back = Archive::open(path);
  ASSERT_TRUE(back) << back.error().chain();
  ASSERT_EQ(back->entries().size(), 5u);
  EXPECT_EQ(back->entries()[1].name, "memory/caf\u00e9 \u00b7 notes.md");
  EXPECT_EQ(back->read(2, 1u << 20).value(), big);
}

TEST(ZipWriter, FailuresNameTheArchiveAndEntry) {
  TempDir dir;
  const auto path = dir.path() / "ro.zip";
  ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // writes fail with EBADF
  ASSERT_GE(fd, 0);
  auto w = Writer::open_fd(fd, "ro.zip");
  ASSERT_TRUE(w) << w.error().chain();
  auto added = w->add("a.md", DosTime{}, std::string(1 << 20, 'a'));
  auto finished = added ? w->finish() : Status{};
  const Status& failed = added ? finished : added;
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("ro.zip: cannot ")) << failed.error().chain();
  ::close(fd);

  auto write_closed = Writer::open_fd(-1, "none.zip");
  if (write_closed) {
    EXPECT_FALSE(write_closed->add("a.md", DosTime{}, "a") && write_closed->finish());
  } else {
    EXPECT_EQ(write_closed.error().message(), "none.zip: cannot start zip archive");
  }
}

}  // namespace
}  // namespace orv::zip
