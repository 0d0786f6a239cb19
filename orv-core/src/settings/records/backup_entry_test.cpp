// Reading the database and executable entries of a backup manifest: every
// key required, the integer ranges of sizes and schema versions.
#include "records/backup_entry.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::expect_outcomes;
using testing::fails;
using testing::read_both;
using testing::reads;

// Checks how database and executable entries of a backup manifest are read from JSON, in both
// object and array form, and which exact message each bad input gives. The helper here builds a
// database entry from fixed names and paths, splicing the checksum, version and size in as raw
// text so that a case can drop a key or use a number out of range. Round trips of whole records
// close the test.
std::string db_entry(std::string_view sha, std::string_view version, std::string_view size = "4096") {
  return std::string(R"({"name":"core","live_path":"/p/orv-core.db","backup_filename":"orv-core.db",)") +
         R"("size_bytes":)" + std::string(size) + std::string(sha) + R"(,"db_schema_version":)" +
         std::string(version) + "}";
}

TEST(BackupEntryRecords, ReadsAndFails) {
  // The checksum argument brings its own leading comma and key, so passing "" leaves valid JSON
  // that merely lacks the field. The size is the largest 64-bit unsigned value, 2^64 - 1.
  const auto entry = read_both<DbBackupEntry>(db_entry(R"(,"sha256":"ab")", "108", "18446744073709551615"));
  EXPECT_EQ(entry.size_bytes, 18446744073709551615u);
  EXPECT_EQ(entry.db_schema_version, 108);
  // The version cases sit on the edges of a signed 32-bit integer: 2147483648 is one too high,
  // -2147483649 one too low, and -2147483648 still reads. In array form all six elements must be
  // there.
  expect_outcomes<DbBackupEntry>({
      fails(db_entry("", "108"), "missing field `sha256`", db_entry("", "108")),
      fails(db_entry(R"(,"sha256":"ab")", "2147483648"),
            "invalid value: integer `2147483648`, expected i32", "2147483648"),
      fails(db_entry(R"(,"sha256":"ab")", "-2147483649"),
            "invalid value: integer `-2147483649`, expected i32", "-2147483649"),
      reads(db_entry(R"(,"sha256":"ab")", "-2147483648")),
      fails(db_entry(R"(,"sha256":"ab")", "1", "-1"), "invalid value: integer `-1`, expected u64", "-1"),
      fails(R"(["core","/p","f",1,"ab"])", "invalid length 5, expected struct DbBackupEntry with 6 elements",
            R"(["core","/p","f",1,"ab"])"),
      reads(R"(["core","/p","f",1,"ab",3])"),
  });
  // An executable's version is a string, unlike the integer schema version of a database, so an
  // unquoted 0.6 is refused rather than turned into text.
  expect_outcomes<BinaryBackupEntry>({
      fails(R"({"name":"orv-core","live_path":"/p","backup_filename":"f","size_bytes":1,"sha256":"ab"})",
            "missing field `version`",
            R"({"name":"orv-core","live_path":"/p","backup_filename":"f","size_bytes":1,"sha256":"ab"})"),
      fails(R"({"name":"orv-core","live_path":"/p","backup_filename":"f","size_bytes":1,"sha256":"ab","version":0.6})",
            "invalid type: floating point `0.6`, expected a string", "0.6"),
  });
  testing::expect_round_trip(DbBackupEntry{"memory", "/p/memory.db", "memory.db", 12, "00ff", -3});
  testing::expect_round_trip(BinaryBackupEntry{"orv-core", "/p/orv-core", "orv-core", 9, "aa", "0.6.62"});
}

}  // namespace
}  // namespace orv::records
