// The memory file scanner and the store operations of scanned documents, on
// a real memory.db, with an indexer that keeps one chunk per file and honours
// the content-hash watermark as memory sync does.
#include "memory/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/temp_dir.h"
#include "support/sql_fixture.h"

namespace orv::memory::scanner {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class Scanner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((tmp.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db = *opened;
    workspace = tmp.path() / ".orv" / "workspace";
  }

  // One chunk per file; 0 when the stored watermark matches the text.
  IndexFile indexer() {
    // The lambda captures the fixture by pointer, so it must not outlive the test. Its first
    // checks prove that the scan hands on the same database and workspace and does not ask for
    // document mode.
    return [this](db::Database& d, const fs::path& ws, std::string_view key, std::string_view text,
                  bool document_mode) -> Result<std::uint64_t> {
      EXPECT_EQ(&d, db.get());
      EXPECT_EQ(ws, workspace);
      EXPECT_FALSE(document_mode);
      // The key is recorded before the failure and watermark checks, so the list shows what the
      // scan offered, including unchanged files and the call that fails.
      indexed.emplace_back(key);
      if (fail_at && indexed.size() == *fail_at) return fail("embedding failed");
      const std::string hash = std::to_string(std::hash<std::string_view>{}(text));
      return d.with([&](sqlite::Connection& c) -> Result<std::uint64_t> {
        auto same = c.query_exists(
            "SELECT 1 FROM memory_files WHERE path = ?1 AND content_hash = ?2", key, hash);
        if (!same) return fail(same.error());
        if (*same) return 0;
        // The old chunk goes first, because an edited file reuses the same id. The watermark is
        // written last, and each step runs only if the one before succeeded, so a failed insert
        // does not mark the file as indexed.
        Result<std::int64_t> r = c.execute("DELETE FROM memory_chunks WHERE path = ?1", key);
        if (r) {
          r = c.execute(
              "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES (?1 || ':1', ?1, ?2, "
              "?3, 'm')",
              key, text, hash);
        }
        if (r)
          r = c.execute("INSERT OR REPLACE INTO memory_files (path, content_hash) VALUES (?1, ?2)",
                        key, hash);
        if (!r) return fail(r.error());
        return 1;
      });
    };
  }

  Result<ScanReport> scan(const fs::path& root, std::vector<std::string> include = {},
                          std::vector<std::string> exclude = {}) {
    return scan_tree(*db, workspace, root, include, exclude, indexer());
  }

  // Adds n chunks with one embedding each and a single watermark for the path. Archived ids end in
  // ":a", so live and archived chunks of one path can coexist. The path is pasted into the SQL
  // text and must not contain a single quote.
  void add_chunk(const std::string& path, int n = 1, bool archived = false) {
    for (int i = 0; i < n; ++i) {
      const std::string id = path + ":" + std::to_string(i) + (archived ? ":a" : "");
      testing::exec(
          *db, "INSERT INTO memory_chunks (id, path, text, hash, model, archived) VALUES ('" + id +
                   "', '" + path + "', 't', 'h', 'm', " + (archived ? "1" : "0") +
                   ");"
                   "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" +
                   id + "', x'00', 'm');");
    }
    // Repeated calls for one path keep the first watermark instead of failing on a duplicate.
    testing::exec(*db, "INSERT OR IGNORE INTO memory_files (path, content_hash) VALUES ('" + path +
                           "', 'h')");
  }

  std::vector<std::string> paths() {
    return testing::texts(*db, "SELECT DISTINCT path FROM memory_chunks ORDER BY path");
  }
  std::vector<std::string> receipts() {
    // The table may not exist before a first receipt is written, and selecting from it would then
    // fail; an absent table reads as no receipts.
    if (testing::one(*db,
                     "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") ==
        "0")
      return {};
    return testing::texts(*db,
                          "SELECT command || '|' || rows FROM memory_removal_receipts ORDER BY id");
  }

  // Members are destroyed in reverse order, so the fixture lets go of the database before the
  // folder that holds its file.
  TempDir tmp;
  db::DatabasePtr db;
  fs::path workspace;
  std::vector<std::string> indexed;
  // Counts from one: 2 makes the second indexer call fail. Unset, no call fails this way.
  std::optional<std::size_t> fail_at;
};

TEST_F(Scanner, SecondScanOfAnUnchangedTreeWritesNothing) {
  tmp.write("notes/a.md", "alpha");
  tmp.write("notes/sub/b.md", "beta");
  tmp.write("notes/c.txt", "not markdown");
  // The size limit is inclusive: 524,288 bytes are indexed, one byte more is skipped.
  tmp.write("notes/exact.md", std::string(524'288, 'x'));
  tmp.write("notes/big.md", std::string(524'289, 'x'));
  // A lone 0xE9 byte is not valid UTF-8, so this file is skipped although its name and size are
  // fine.
  tmp.write("notes/latin1.md", "caf\xE9");
  fs::create_directory_symlink(tmp.path() / "notes", tmp.path() / "alias");
  const std::string root = (tmp.path() / "notes").string();

  // Reaches the folder through a symlink and "..". The report and the keys must still carry the
  // real path, or the later scan by that path would store the files a second time.
  auto first = scan(tmp.path() / "alias" / "sub" / "..");
  ASSERT_TRUE(first) << first.error().chain();
  // Indexed are a.md, exact.md and sub/b.md; skipped are big.md and latin1.md. The text file
  // appears in no count, because it is never a candidate.
  EXPECT_EQ(*first, (ScanReport{root, 3, 3, 2, 0}));
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"scan:" + root + "/a.md", "scan:" + root + "/exact.md",
                                      "scan:" + root + "/sub/b.md"}));

  const auto before = testing::row_counts(*db);
  auto second = scan(root);
  ASSERT_TRUE(second) << second.error().chain();
  // The three unchanged files now join the two rejected ones, which makes five skipped.
  EXPECT_EQ(*second, (ScanReport{root, 0, 0, 5, 0}));
  EXPECT_EQ(testing::row_counts(*db), before);

  tmp.write("notes/sub/b.md", "beta, edited");
  auto third = scan(root);
  ASSERT_TRUE(third) << third.error().chain();
  // Only the edited file is indexed again; a.md, exact.md, big.md and latin1.md make up the four
  // skipped.
  EXPECT_EQ(*third, (ScanReport{root, 1, 1, 4, 0}));
}

TEST_F(Scanner, IncludeAndExcludePatterns) {
  for (const char* f : {"n/a.md", "n/b.txt", "n/drafts/c.md", "n/keep/d.md"}) tmp.write(f, f);
  const fs::path root = tmp.path() / "n";
  const std::string key = "scan:" + root.string() + "/";
  // An include list replaces the default choice of Markdown files, so "*.txt" alone drops the .md
  // files. In the last case a.md matches both lists, and the exclusion wins.
  const struct {
    std::vector<std::string> include, exclude, want;
  } cases[] = {
      {{}, {}, {"a.md", "drafts/c.md", "keep/d.md"}},
      {{"*.txt"}, {}, {"b.txt"}},
      {{}, {"drafts/"}, {"a.md", "keep/d.md"}},
      {{"*.md", "*.txt"}, {"a.*"}, {"b.txt", "drafts/c.md", "keep/d.md"}},
  };
  for (const auto& c : cases) {
    // The list grows over scans and must be emptied for each case. The database is not reset, but
    // unchanged files still reach the indexer, so each list is complete.
    indexed.clear();
    ASSERT_TRUE(scan(root, c.include, c.exclude));
    std::vector<std::string> want;
    for (const auto& w : c.want) want.push_back(key + w);
    // The vectors are compared in order, so this also relies on the walk visiting entries sorted
    // by name.
    EXPECT_EQ(indexed, want) << ::testing::PrintToString(c.include)
                             << ::testing::PrintToString(c.exclude);
  }
}

TEST_F(Scanner, RootAndPatternErrorsComeBeforeAnyWrite) {
  tmp.write("n/a.md", "a");
  const fs::path file = tmp.write("n/file.md", "f");
  // A path that does not exist cannot be resolved, so the message repeats it as typed, with its
  // "..". The next case exists and is reported without its ".".
  const fs::path missing = tmp.path() / "gone" / ".." / "nope";
  const fs::path root = tmp.path() / "n";
  const struct {
    fs::path root;
    std::vector<std::string> include, exclude;
    std::string message;
  } cases[] = {
      {missing, {}, {}, "scan root does not exist: " + missing.string()},
      {tmp.path() / "n" / "." / "file.md",
       {},
       {},
       "scan root is not a directory: " + file.string()},
      {root, {"*.md", "a["}, {}, "bad --glob pattern: a["},
      {root, {}, {"a["}, "bad --exclude pattern: a["},
  };
  for (const auto& c : cases) {
    auto r = scan(c.root, c.include, c.exclude);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The system's own reason travels as a cause and stays out of the main message.
  EXPECT_EQ(scan(missing).error().causes(),
            (std::vector<std::string>{"No such file or directory"}));
  EXPECT_TRUE(indexed.empty());
}

TEST_F(Scanner, AnIndexerFailureEndsTheScanKeepingWhatWasIndexed) {
  for (const char* f : {"n/a.md", "n/b.md", "n/c.md"}) tmp.write(f, f);
  // The walk is sorted: a.md is stored, b.md is offered and fails before touching the database,
  // and c.md is never offered. That gives two recorded keys but one stored path.
  fail_at = 2;
  auto r = scan(tmp.path() / "n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "embedding failed");
  EXPECT_EQ(indexed.size(), 2u);
  EXPECT_EQ(paths(), (std::vector<std::string>{"scan:" + (tmp.path() / "n" / "a.md").string()}));
}

TEST_F(Scanner, RemovingARootTakesOnlyKeysUnderExactlyThatRoot) {
  const std::string t = tmp.path().string();
  // Each name to be removed has a near twin that must survive. "_" and "%" are wildcards in SQL
  // LIKE, which also ignores ASCII case by default; "my_vault2" shares the prefix without the
  // slash; the backslash is a usual escape character.
  const std::vector<std::string> roots = {"my_vault", "myXvault", "my_vault2", "100%", "100x",
                                          "a\\b",     "aXb",      "Vault",     "vault"};
  for (const auto& r : roots) add_chunk("scan:" + t + "/" + r + "/doc.md", 2);
  // Same folder name but no "scan:" prefix, so no removal of a scan root may touch it.
  add_chunk("memory/my_vault/doc.md");
  // The expiry lies far ahead, so the row can only be gone later because a removal cleared the
  // cache.
  testing::exec(*db,
                "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', "
                "'[]', '2999-01-01')");

  // None of these folders exists: the root is used as given.
  for (const auto& r : {"my_vault", "100%", "a\\b", "Vault"}) {
    auto report = remove_scan_root(*db, tmp.path() / r);
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_EQ(*report, (ScanReport{t + "/" + r, 0, 0, 0, 2}));
  }
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "memory/my_vault/doc.md", "scan:" + t + "/100x/doc.md",
                         "scan:" + t + "/aXb/doc.md", "scan:" + t + "/myXvault/doc.md",
                         "scan:" + t + "/my_vault2/doc.md", "scan:" + t + "/vault/doc.md"}));
  // Ten paths were stored and four removed. In chunks that is 9 * 2 + 1 = 19 less 4 * 2 = 8, hence
  // 11 embeddings.
  EXPECT_EQ(testing::one(*db, "SELECT count(*) FROM memory_files"), "6");
  EXPECT_EQ(testing::one(*db, "SELECT count(*) FROM memory_embeddings"), "11");
  EXPECT_EQ(testing::one(*db, "SELECT count(*) FROM memory_cache"), "0");
  EXPECT_EQ(receipts(), (std::vector<std::string>(4, "mem scan --remove|2")));

  // An existing root is canonicalised first; nothing to remove, no receipt.
  fs::create_directories(tmp.path() / "real");
  auto report = remove_scan_root(*db, tmp.path() / "real" / ".");
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (ScanReport{t + "/real", 0, 0, 0, 0}));
  EXPECT_EQ(receipts().size(), 4u);
}

TEST_F(Scanner, MissingDocumentsAreListedAndPrunedByWhetherTheirFolderIsLeft) {
  tmp.write("n/a.md", "a");
  tmp.write("n/keep.md", "k");
  tmp.write("n/sub/b.md", "b");
  ASSERT_TRUE(scan(tmp.path() / "n"));
  const std::string n = (tmp.path() / "n").string();
  add_chunk("scan:" + n + "/keep.md:3:abc");  // a location suffix after the file
  add_chunk("scan:" + n + "/gone.md:1:x", 2);
  add_chunk("scan:" + n + "/archived.md", 1, true);
  // Two kinds of loss: a.md vanishes from a folder that remains, while sub/b.md vanishes together
  // with its folder, as when a whole tree is moved or not mounted.
  fs::remove(tmp.path() / "n" / "a.md");
  fs::remove_all(tmp.path() / "n" / "sub");

  auto missing = list_missing_documents(*db);
  ASSERT_TRUE(missing) << missing.error().chain();
  std::vector<MissingDocument> got = *missing;
  // The test does not depend on the order of the listing, so it sorts by key before comparing.
  std::ranges::sort(got, {}, &MissingDocument::key);
  // The key keeps its location suffix while the file path has it cut off. The number counts
  // chunks, and the flag tells whether the parent folder is still there. The archived document is
  // not listed, although its file is missing too.
  EXPECT_EQ(got,
            (std::vector<MissingDocument>{{"scan:" + n + "/a.md", n + "/a.md", 1, true},
                                          {"scan:" + n + "/gone.md:1:x", n + "/gone.md", 2, true},
                                          {"scan:" + n + "/sub/b.md", n + "/sub/b.md", 1, false}}));

  // With false, only documents whose folder is left are pruned: a.md with one chunk and gone.md
  // with two, so 2 documents and 3 chunks. The call with true then takes sub/b.md as well.
  auto pruned = prune_missing_documents(*db, false);
  ASSERT_TRUE(pruned) << pruned.error().chain();
  EXPECT_EQ(*pruned, (std::pair<std::uint64_t, std::uint64_t>{2, 3}));
  EXPECT_EQ(list_missing_documents(*db)->size(), 1u);
  pruned = prune_missing_documents(*db, true);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"scan:" + n + "/archived.md", "scan:" + n + "/keep.md",
                                      "scan:" + n + "/keep.md:3:abc"}));
}

TEST_F(Scanner, StoreOperationsOfOnePath) {
  add_chunk("scan:/s/three.md", 2);
  add_chunk("scan:/s/three.md", 1, true);
  add_chunk("scan:/s/archived-only.md", 1, true);
  add_chunk("memory/not-scanned.md");
  testing::exec(
      *db,
      "INSERT INTO memory_files (path, content_hash) VALUES ('scan:/s/watermark-only.md', 'h')");

  auto listed = scanned_paths(*db);
  ASSERT_TRUE(listed);
  // A path is listed only with the "scan:" prefix and at least one live chunk; archived chunks or
  // a watermark alone do not suffice.
  EXPECT_EQ(*listed, (std::vector<std::string>{"scan:/s/three.md"}));
  // Two live chunks and one archived: the count includes both kinds.
  EXPECT_EQ(chunk_count(*db, "scan:/s/three.md"), 3u);
  EXPECT_EQ(chunk_count(*db, "scan:/s/nothing.md"), 0u);

  // A watermark without chunks still counts as a removed path, but it leaves no receipt, as no
  // chunk was deleted.
  EXPECT_EQ(remove_path(*db, "scan:/s/watermark-only.md"), 1u);
  EXPECT_TRUE(receipts().empty());
  // The result counts the path and not its chunks; the three chunks show up in the receipt.
  EXPECT_EQ(remove_path(*db, "scan:/s/three.md"), 1u);
  EXPECT_EQ(receipts(), (std::vector<std::string>{"mem scan --prune-missing|3"}));
  EXPECT_EQ(testing::texts(*db, "SELECT chunk_id FROM memory_embeddings ORDER BY chunk_id"),
            (std::vector<std::string>{"memory/not-scanned.md:0", "scan:/s/archived-only.md:0:a"}));
  EXPECT_EQ(testing::texts(*db, "SELECT path FROM memory_files ORDER BY path"),
            (std::vector<std::string>{"memory/not-scanned.md", "scan:/s/archived-only.md"}));
}

TEST_F(Scanner, AFailedReceiptNeverFailsTheRemoval) {
  add_chunk("scan:/s/a.md", 2);
  // A table of this name without the expected columns makes writing the receipt fail, while the
  // deletions themselves still work.
  testing::exec(*db, "CREATE TABLE memory_removal_receipts (x)");
  EXPECT_EQ(remove_path(*db, "scan:/s/a.md"), 1u);
  EXPECT_EQ(chunk_count(*db, "scan:/s/a.md"), 0u);
  // Nothing is left under the root by now, so this succeeds without any rows to delete.
  auto removed = remove_scan_root(*db, "/s");
  ASSERT_TRUE(removed);
}

TEST_F(Scanner, StoreErrorsAreReturned) {
  add_chunk("scan:/s/a.md");
  // The tables are broken one after the other: first removal must fail on the missing watermark
  // table with the chunks still present, then the calls that read chunks must fail as well.
  testing::exec(*db, "DROP TABLE memory_files");
  EXPECT_FALSE(remove_path(*db, "scan:/s/a.md"));
  testing::exec(*db, "ALTER TABLE memory_chunks RENAME TO moved_away");
  EXPECT_FALSE(scanned_paths(*db));
  EXPECT_FALSE(chunk_count(*db, "x"));
  EXPECT_FALSE(list_missing_documents(*db));
  EXPECT_FALSE(remove_scan_root(*db, "/s"));
}

}  // namespace
}  // namespace orv::memory::scanner
