// End-to-end `orv-core mem export`: the real binary in temporary projects,
// the pack read back by `mem import pack` in a second project, and the
// paste digest on standard output and in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_listing.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kWorkspace = ".orv/workspace";

RunResult run_in(const fs::path& project, std::vector<std::string> args) {
  args.insert(args.begin(), "mem");
  RunOptions o = in_project(project);
  o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);  // chunks without vectors
  return run_orv(args, o);
}

db::DatabasePtr memory_db(const fs::path& project) {
  auto opened = db::Database::new_memory((project / "memory.db").string());
  EXPECT_TRUE(opened) << opened.error().chain();
  return opened ? *opened : nullptr;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

class MemExport : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args) { return run_in(a_.path(), std::move(args)); }
  fs::path ws() const { return a_.path() / kWorkspace; }
  TempDir a_;
};

TEST_F(MemExport, APackImportedInASecondProjectGivesTheSameChunks) {
  a_.write(fs::path(kWorkspace) / "MEMORY.md", "# Memory\n\n- prefers green tea in the morning\n");
  a_.write(fs::path(kWorkspace) / "memory/notes.md",
           "# Notes\n\n- the staging server is called kestrel\n\n## Later\n\n- ships on fridays\n");
  auto da = memory_db(a_.path());
  ASSERT_TRUE(da);
  for (const char* key : {"MEMORY.md", "memory/notes.md"}) {
    auto indexed = memory::sync::index_path(*da, ws(), key, no_vector_embedder());
    ASSERT_TRUE(indexed) << indexed.error().chain();
  }
  const std::vector<std::string> exported = sorted(texts(*da, "SELECT text FROM memory_chunks"));
  ASSERT_FALSE(exported.empty());

  const RunResult e = run({"export"});
  ASSERT_EQ(e.code, 0) << e.err;
  const fs::path pack = ws() / "orv-memory-pack.zip";
  // The files counted are the notes under memory/; MEMORY.md rides along.
  EXPECT_EQ(e.out, "export pack " + pack.string() + ": 1 file(s), " +
                       std::to_string(exported.size()) + " chunk(s) (0 with embeddings)\n");
  ASSERT_TRUE(fs::exists(pack));

  TempDir b;
  const RunResult i = run_in(b.path(), {"import", "pack", pack.string()});
  ASSERT_EQ(i.code, 0) << i.out << i.err;
  auto db = memory_db(b.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(sorted(texts(*db, "SELECT text FROM memory_chunks")), exported);
  EXPECT_EQ(one(*db, "SELECT count(*) FROM memory_chunks WHERE scope NOT LIKE 'import:%'"), "0");
}

TEST_F(MemExport, FormatsAreTrimmedAndCaseBlindAndAnUnknownOneIsRefused) {
  const RunResult zip = run({"export", "--format", " ZIP "});
  EXPECT_EQ(zip.code, 0) << zip.err;
  EXPECT_TRUE(fs::exists(ws() / "orv-memory-pack.zip"));
  const RunResult paste = run({"export", "--format", "Paste"});
  EXPECT_EQ(paste.code, 0) << paste.err;
  EXPECT_EQ(paste.out, "# My memory (exported from orv)\n\n");
  const RunResult bad = run({"export", "--format", " Tarball "});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "Error: unknown export format 'tarball' \u2014 expected: pack | claude-paste\n");
}

TEST_F(MemExport, AVaultPackIsNamedAfterTheVaultWithDashesForSpaces) {
  ASSERT_EQ(run({"vault", "create", "My Notes", "--scopes", "web"}).code, 0);
  const RunResult r = run({"export", "--vault", "My Notes"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path pack = ws() / "orv-vault-My-Notes.zip";
  EXPECT_EQ(r.out,
            "export pack " + pack.string() + ": 0 file(s), 0 chunk(s) (0 with embeddings)\n");
  EXPECT_TRUE(fs::exists(pack));
  EXPECT_FALSE(list_zip(pack).empty());

  const RunResult unknown = run({"export", "--vault", "nope"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "Error: no vault named 'nope'\n");
}

TEST_F(MemExport, AVaultWithThePasteFormatFailsBeforeAnyDigestIsWritten) {
  const fs::path out = a_.path() / "digest.md";
  const RunResult r =
      run({"export", "--format", "claude-paste", "--vault", "nope", "--out", out.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: --vault is pack-only for now (claude-paste vault digests are a follow-on)\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(MemExport, TheDigestIsCutAtALineWithItsMarker) {
  a_.write(fs::path(kWorkspace) / "MEMORY.md", "  line one\nline two\nline three  \n");
  const std::string whole = "# My memory (exported from orv)\n\nline one\nline two\nline three\n\n";
  const RunResult full =
      run({"export", "--format", "claude-paste", "--budget", std::to_string(whole.size())});
  ASSERT_EQ(full.code, 0) << full.err;
  EXPECT_EQ(full.out, whole);  // exactly the digest: its own last byte last

  // 33 + 9 characters end inside "line two": the partial line goes.
  const RunResult cut = run({"export", "--format", "claude-paste", "--budget", "45"});
  ASSERT_EQ(cut.code, 0) << cut.err;
  EXPECT_EQ(
      cut.out,
      "# My memory (exported from orv)\n\nline one\n\n_(truncated to fit the paste budget)_\n");
}

TEST_F(MemExport, ADigestWrittenToAFileCountsCharactersAndKeepsALink) {
  a_.write(fs::path(kWorkspace) / "MEMORY.md", "\u00e9\u00e9\u00e9");
  const fs::path target = a_.write("real/digest.md", "old");
  const fs::path link = a_.path() / "digest.md";
  fs::create_symlink(target, link);
  const RunResult r = run({"export", "--format", "claude", "--out", link.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // 33 + 3 + 2 characters in 41 bytes.
  EXPECT_EQ(r.out, "wrote 38 chars \u2192 " + link.string() + "\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(target), "# My memory (exported from orv)\n\n\u00e9\u00e9\u00e9\n\n");
}

}  // namespace
}  // namespace orv::testing
