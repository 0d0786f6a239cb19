// The import size limits read from the environment, their messages, and the
// capped file read.
#include "memory/import/import_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::memory::import {
namespace {

// Checks how the limits are read from the environment, the exact wording of the messages, and the
// capped read at its edges. The environment test first clears the three variables, so that
// settings of the surrounding shell cannot change the expected defaults, and then sets them one
// after another.
TEST(ImportLimits, ReadFromTheEnvironment) {
  orv::testing::EnvGuard env;
  for (const char* name : {"ORV_IMPORT_MAX_FILE_BYTES", "ORV_IMPORT_MAX_TOTAL_BYTES", "ORV_IMPORT_MAX_ENTRIES"}) {
    env.set(name, nullptr);
  }
  EXPECT_EQ(import_limits_from_env(), (ImportLimits{268435456, 2147483648, 100000}));

  // The largest 64-bit value is accepted and the next number up falls back to the default. Zero is
  // a real limit, not a request for the default, and a leading space makes the value unreadable
  // because nothing trims it.
  const struct {
    const char* value;
    std::uint64_t file_bytes;
  } cases[] = {
      {"+5", 5},         {"0", 0}, {"18446744073709551615", 18446744073709551615u},
      {"", 268435456},   {"abc", 268435456}, {"-1", 268435456},
      {" 5", 268435456}, {"18446744073709551616", 268435456},
  };
  for (const auto& c : cases) {
    env.set("ORV_IMPORT_MAX_FILE_BYTES", c.value);
    EXPECT_EQ(import_limits_from_env().max_file_bytes, c.file_bytes) << c.value;
  }
  env.set("ORV_IMPORT_MAX_TOTAL_BYTES", "7");
  // One above the default, so a fallback would be noticed.
  env.set("ORV_IMPORT_MAX_ENTRIES", "100001");
  EXPECT_EQ(import_limits_from_env().max_total_bytes, 7u);
  EXPECT_EQ(import_limits_from_env().max_entries, 100001u);
}

TEST(ImportLimits, Messages) {
  EXPECT_EQ(oversized_skip_warning("notes/big.md", 10),
            "notes/big.md:0 — over the 10 byte import limit, skipped (raise ORV_IMPORT_MAX_FILE_BYTES)");
  EXPECT_EQ(oversized_file_error("conversations.json", 268435456).message(),
            "conversations.json is over the 268435456 byte import limit (raise ORV_IMPORT_MAX_FILE_BYTES)");
  EXPECT_EQ(total_bytes_error("/x/export.zip", 2147483648).message(),
            "/x/export.zip: more than 2147483648 bytes unpacked (raise ORV_IMPORT_MAX_TOTAL_BYTES)");
  EXPECT_EQ(entry_count_error("/x/export.zip", 100000).message(),
            "/x/export.zip holds more than 100000 entries (raise ORV_IMPORT_MAX_ENTRIES)");
}

TEST(ImportLimits, CappedReadStopsPastTheLimit) {
  orv::testing::TempDir dir;
  const std::string big(200000, 'x');  // more than one read's buffer
  const auto path = dir.write("f", big);
  using Read = Result<std::optional<std::string>>;
  // A file of exactly the limit is returned whole; with the limit one byte lower the same file
  // gives nothing.
  EXPECT_EQ(read_file_capped(path, big.size()), Read(big));
  EXPECT_EQ(read_file_capped(path, big.size() - 1), Read(std::nullopt));
  // With a limit of 0 an empty file still fits and gives an empty string, which is different from
  // the missing value that the one-byte file gives.
  EXPECT_EQ(read_file_capped(dir.write("empty", ""), 0), Read(std::string()));
  EXPECT_EQ(read_file_capped(dir.write("one", "a"), 0), Read(std::nullopt));
  // A file that cannot be opened is an error carrying the system's text, not the empty optional
  // used for one that is too large.
  auto missing = read_file_capped(dir.path() / "none", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace orv::memory::import
