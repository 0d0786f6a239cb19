// `orv-core migrate` on a core file SQLite cannot read whole, or cannot open
// at all: never "up to date", always an error that names the file, exit 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/sqlite_names.h"
#include "support/orv_binary.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

RunOptions in(const TempDir& dir) { return in_project(dir.path()); }

// Bytes that are not an SQLite file, of two pages' length.
std::string not_a_database() {
  std::string bytes(8192, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

TEST(MigrateDamagedFile, APageOverwrittenIsAnErrorNamingTheFile) {
  TempDir dir;
  const fs::path core = dir.path() / "orv-core.db";
  ASSERT_EQ(run_orv({"migrate"}, in(dir)).code, 0);
  std::int64_t page_size = 0;
  {
    auto c = db::Connection::open(core.string(), db::kReadWrite);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
    page_size = c->query_int("PRAGMA page_size").value_or(0);
  }
  ASSERT_GT(page_size, 0);
  {
    std::fstream f(core, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(2 * page_size);  // page 3
    const std::string garbage(static_cast<std::size_t>(page_size), '\xA5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(f.good());
  }

  RunResult r = run_orv({"migrate"}, in(dir));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(
      r.err.starts_with("Error: checking " + core.string() + ": database disk image is malformed"))
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(MigrateDamagedFile, AFileThatCannotBeOpenedIsNamedInTheError) {
  struct Case {
    std::string name;
    void (*make)(const fs::path& core);
    std::string sqlite_text;
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& core) {
         std::ofstream(core, std::ios::binary) << not_a_database();
         // As private as the program keeps its own files, so the error is the only line.
         fs::permissions(core, fs::perms(0600));
       },
       "file is not a database"},
      {"a folder", [](const fs::path& core) { fs::create_directory(core); },
       "unable to open database file"},
      {"a dangling link",
       [](const fs::path& core) { fs::create_symlink(core.parent_path() / "gone" / "x.db", core); },
       "unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path core = dir.path() / "orv-core.db";
    c.make(core);
    RunResult r = run_orv({"migrate"}, in(dir));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: opening " + core.string() + ": " + c.sqlite_text + "\n");
  }
}

}  // namespace
}  // namespace orv::testing
