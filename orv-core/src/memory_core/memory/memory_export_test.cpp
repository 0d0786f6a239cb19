// The memory pack export over a real memory.db and workspace folder, read
// back with Python's zipfile: the full pack's entries and filters, the
// vault pack's per-source files, the manifest, and the atomic replacement
// of the output file.
#include "memory/memory_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memory/vault_store.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/zip_listing.h"
#include "util/atomic_write.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "zip/zip_writer.h"

namespace orv::memory::export_ {
namespace {

namespace fs = std::filesystem;
using orv::testing::entry_names;
using orv::testing::exec;
using orv::testing::list_zip;
using orv::testing::ListedEntry;

// Drives export_pack end to end through the fixture's run(), then checks the archive that list_zip
// reads back and the returned summary. Each test seeds the database with SQL and the workspace
// with write_text, exports to a path under the temporary folder, and compares entry names, entry
// bytes, counts and the parsed manifest. Chunk ids are compared sorted, because the row query
// promises no order. The last two tests turn to the target file itself: what a failed rename
// leaves behind, how a symbolic link is treated and which permissions result. Process-wide state
// (the environment, the time zone and the rename seam) is set and undone around every test.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison shows a difference
// instead of throwing.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pointer refers into `entries`, so it is good only until that vector is reassigned; an absent
// name gives null.
const ListedEntry* find_entry(const std::vector<ListedEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Each line must end in a newline, as append_chunk_line writes it, because the next line is looked
// for one past the newline found. An empty file gives no ids.
std::vector<std::string> jsonl_ids(const std::string& jsonl) {
  std::vector<std::string> ids;
  std::size_t at = 0;
  while (at < jsonl.size()) {
    const std::size_t end = jsonl.find('\n', at);
    ids.push_back(nlohmann::json::parse(jsonl.substr(at, end - at))["id"].get<std::string>());
    at = end + 1;
  }
  // pack_chunk_rows gives no order, so the ids are sorted before a test compares them with a fixed
  // list.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Chunks of every kind a pack must tell apart; one live chunk with an
// embedding, one with an empty one.
constexpr const char* kChunksSql =
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, "
    "project_id, archived, invalid_at) VALUES "
    "('live', 'docs/Plan v2.txt', 1, 2, '  First plan fact.\n', 'h1', 'm', 'work:plans', "
    "NULL, 0, NULL),"
    "('live2', 'docs/Plan v2.txt', 3, 3, 'Second plan fact.', 'h2', 'm', 'work:plans', "
    "'alpha', 0, NULL),"
    "('other', 'notes/x.md', 1, 1, 'Beta project fact.', 'h3', 'm', 'work:beta', 'beta', 0, NULL),"
    "('old', 'notes/x.md', 2, 2, 'Archived fact.', 'h4', 'm', 'work:plans', NULL, 1, NULL),"
    "('forgot', 'notes/x.md', 3, 3, 'Forgotten fact.', 'h5', 'm', 'work:plans', NULL, 0, "
    "'2024-01-01 00:00:00'),"
    "('super', 'notes/x.md', 4, 4, 'Superseded fact.', 'h6', 'm', 'work:plans', NULL, 0, "
    "'2024-02-01 00:00:00'),"
    "('imp', 'memory/imports/letta/a.md', 1, 1, 'Imported fact.', 'h7', 'm', 'IMPORT:letta', "
    "NULL, 0, NULL);"
    "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES "
    "('live', x'0000803f', 'm'), ('live2', x'', 'm'), ('forgot', x'0000803f', 'm')";

class MemoryExportTest : public orv::testing::MemoryDbTest {
 protected:
  // TZ must be in the environment before tzset reads it. The model setting "minilm" is what the
  // expected manifests show as "all-MiniLM-L6-v2".
  void SetUp() override {
    env_.set("TZ", "America/New_York");
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    ::tzset();
    // A fatal failure in the base set-up returns here, so the workspace is not built on a fixture
    // that is only half ready.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    workspace_ = dir_.path() / "ws";
    fs::create_directories(workspace_);
    env_.set("ORV_PROJECT_PATH", workspace_.c_str());
  }
  // The rename seam is process-wide. Clearing it here also covers a test that stopped at an ASSERT
  // while renames were still failing, which would otherwise break the next test's export.
  void TearDown() override { util::fail_renames_for_testing(0); }

  Result<PackSummary> run(const PackOptions& options, const fs::path& out) {
    return export_pack(*db_, workspace_, out, options);
  }

  // Declared before env_, so it runs after env_ has put TZ back.
  struct TzReset {
    ~TzReset() { ::tzset(); }
  } tz_reset_;
  orv::testing::EnvGuard env_;
  fs::path workspace_;
};

// The "out" folder is not made by the test, so passing also requires the export to create the
// target's parent folder.
TEST_F(MemoryExportTest, EmptyInstallGivesTwoEntriesAndZeroCounts) {
  const fs::path out = dir_.path() / "out" / "pack.zip";
  // Read before the export starts, so the stamp in the archive can be later than this by the time
  // the call took, hence the one minute of tolerance below.
  const std::time_t before = std::time(nullptr);
  auto summary = run({}, out);
  ASSERT_TRUE(summary) << summary.error().chain();
  EXPECT_EQ(summary->path, out.string());
  EXPECT_EQ(summary->file_count + summary->chunk_count + summary->embedding_count, 0u);
  const auto entries = list_zip(out);
  ASSERT_EQ(entry_names(entries), (std::vector<std::string>{"chunks.jsonl", "manifest.json"}));
  EXPECT_EQ(entries[0].data, "");
  // The expected id is worked out here from the canonical path instead of calling install_id, so a
  // change to the derivation fails the test.
  const std::string id = util::sha256_hex(fs::canonical(workspace_).string()).substr(0, 16);
  // Compared as exact text: keys in alphabetical order, two spaces of indent, an explicit null for
  // the absent project and no newline at the end.
  EXPECT_EQ(entries[1].data, "{\n"
                             "  \"chunk_count\": 0,\n"
                             "  \"embedding_count\": 0,\n"
                             "  \"embedding_model\": \"all-MiniLM-L6-v2\",\n"
                             "  \"file_count\": 0,\n"
                             "  \"include_imports\": false,\n"
                             "  \"install_id\": \"" + id + "\",\n"
                             "  \"project\": null,\n"
                             "  \"version\": 1\n"
                             "}");
  // Every entry deflated and stamped with the export's start as read in UTC
  // (the test runs in New York, where local readings differ by hours).
  const zip::DosTime utc = zip::utc_reading(before);
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    // Method 8 is deflate in the ZIP format. The date fields run year, month, day, hour, minute,
    // second, so index 3 is the hour and 4 the minute.
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.date_time[0], utc.year);
    EXPECT_EQ(e.date_time[3], utc.hour);
    EXPECT_NEAR(e.date_time[4], utc.minute, 1);
  }
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Of the files written here only MEMORY.md and memory/notes/topic.md are expected. The others each
// stand for one exclusion: an upper-case extension, an archive folder at the top or deeper down,
// the imports folder, and content that is not UTF-8.
TEST_F(MemoryExportTest, FullPackOrderFiltersAndHiddenFacts) {
  exec(*db_, kChunksSql);
  write_text(workspace_ / "MEMORY.md", "# rendered\n");
  write_text(workspace_ / "memory" / "notes" / "topic.md", "topic\n");
  write_text(workspace_ / "memory" / "NOTES.MD", "upper\n");
  write_text(workspace_ / "memory" / "old" / "archive" / "gone.md", "gone\n");
  write_text(workspace_ / "memory" / "archive" / "gone.md", "gone\n");
  write_text(workspace_ / "memory" / "imports" / "letta" / "a.md", "imported\n");
  // The explicit length of 2 takes exactly the bytes ff fe, which can begin no UTF-8 sequence.
  write_text(workspace_ / "memory" / "bad.md", std::string("\xff\xfe", 2));  // not UTF-8

  const fs::path out = dir_.path() / "full.zip";
  auto summary = run({}, out);
  ASSERT_TRUE(summary) << summary.error().chain();
  auto entries = list_zip(out);
  ASSERT_EQ(entry_names(entries), (std::vector<std::string>{"MEMORY.md", "memory/notes/topic.md",
                                                            "chunks.jsonl", "manifest.json"}));
  EXPECT_EQ(entries[0].data, "# rendered\n");
  EXPECT_EQ(entries[1].data, "topic\n");
  // Archived, forgotten, superseded and (by default) imported chunks stay out.
  EXPECT_EQ(jsonl_ids(entries[2].data), (std::vector<std::string>{"live", "live2", "other"}));
  // Only topic.md is counted: MEMORY.md is in the archive but not in file_count.
  EXPECT_EQ(summary->file_count, 1u);
  EXPECT_EQ(summary->chunk_count, 3u);
  // "live" and "live2" have embedding rows that are exported; the one for "forgot" stays out with
  // its hidden chunk.
  EXPECT_EQ(summary->embedding_count, 2u);  // the empty embedding counts
  EXPECT_NE(entries[2].data.find("\"embedding_b64\":\"\",\"embedding_model\":\"all-MiniLM-L6-v2\""),
            std::string::npos);
  // The blob 00 00 80 3f, a little-endian float 1.0, encodes to AACAPw== in base64.
  EXPECT_NE(entries[2].data.find("\"embedding_b64\":\"AACAPw==\""), std::string::npos);
  const auto manifest = nlohmann::json::parse(entries[3].data);
  EXPECT_EQ(manifest["chunk_count"], 3);
  EXPECT_EQ(manifest["file_count"], 1);
  EXPECT_FALSE(manifest.contains("name"));

  // With imports the folder and the "IMPORT:" scope come too; with a
  // project only unprojected chunks and that project's, same files.
  summary = run({.project = "alpha", .include_imports = true}, out);
  ASSERT_TRUE(summary) << summary.error().chain();
  entries = list_zip(out);
  auto names = entry_names(entries);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names.front(), "MEMORY.md");
  EXPECT_EQ(names[3], "chunks.jsonl");
  EXPECT_EQ(names[4], "manifest.json");
  // The two files from the memory folder come in whatever order the folder listing gives, so only
  // this middle pair is sorted; the entries around it have fixed places.
  std::vector<std::string> files(names.begin() + 1, names.begin() + 3);  // folder order
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"memory/imports/letta/a.md", "memory/notes/topic.md"}));
  // "other" belongs to project beta and drops out; "live" and "imp" have no project and stay. The
  // scope of "imp" is in upper case, which SQLite's LIKE matches against 'import:%' without regard
  // to ASCII case.
  EXPECT_EQ(jsonl_ids(find_entry(entries, "chunks.jsonl")->data),
            (std::vector<std::string>{"imp", "live", "live2"}));
  const auto m2 = nlohmann::json::parse(find_entry(entries, "manifest.json")->data);
  EXPECT_EQ(m2["project"], "alpha");
  EXPECT_EQ(m2["include_imports"], true);
}

// The "work:" rule takes in the three live work chunks of the shared rows and the two added below.
// "imp" has another scope, and the archived and hidden rows stay out although their scope matches.
TEST_F(MemoryExportTest, VaultPackRegroupsMembersBySource) {
  exec(*db_, kChunksSql);
  // Both paths turn into memory/a_b.md once "/" and ":" are replaced, which forces the numbered
  // name for the second one.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES "
       "('ab1', 'a/b', 'slash', 'h', 'm', 'work:ab'), ('ab2', 'a:b', 'colon', 'h', 'm', 'work:ab')");
  write_text(workspace_ / "MEMORY.md", "# never in a vault pack\n");
  vaults::VaultRules rules;
  rules.scopes = {"work:"};
  ASSERT_TRUE(vaults::create(*db_, "Team", rules));
  vaults::VaultRules nothing;
  nothing.scopes = {"nowhere:"};
  ASSERT_TRUE(vaults::create(*db_, "Empty", nothing));

  const fs::path out = dir_.path() / "vault.zip";
  // Project and imports do not change the members, yet are recorded.
  auto summary = run({.project = "beta", .vault = "Team", .include_imports = true}, out);
  ASSERT_TRUE(summary) << summary.error().chain();
  const auto entries = list_zip(out);
  ASSERT_EQ(entry_names(entries),
            (std::vector<std::string>{"memory/a_b.md", "memory/a_b-2.md",
                                      "memory/docs_Plan_v2.txt.md", "memory/notes_x.md",
                                      "chunks.jsonl", "manifest.json"}));
  // The slash source comes first and keeps the plain name; "a:b" gets the suffix "-2". The header
  // still carries the unchanged source path, so the two files can be told apart.
  EXPECT_EQ(entries[0].data, "<!-- vault export \u00b7 source: a/b -->\n\nslash\n\n");
  EXPECT_EQ(entries[1].data, "<!-- vault export \u00b7 source: a:b -->\n\ncolon\n\n");
  // Two chunks of one source share a file under a single header. The stored spaces and newline
  // around the first text are gone, and each text is followed by one blank line.
  EXPECT_EQ(entries[2].data,
            "<!-- vault export \u00b7 source: docs/Plan v2.txt -->\n\n"
            "First plan fact.\n\nSecond plan fact.\n\n");
  // notes/x.md has four rows, but only "other" is live, so its text stands alone.
  EXPECT_EQ(entries[3].data, "<!-- vault export \u00b7 source: notes/x.md -->\n\nBeta project fact.\n\n");
  EXPECT_EQ(jsonl_ids(entries[4].data),
            (std::vector<std::string>{"ab1", "ab2", "live", "live2", "other"}));
  EXPECT_EQ(summary->file_count, 4u);
  const auto manifest = nlohmann::json::parse(entries[5].data);
  EXPECT_EQ(manifest["name"], "Team");
  EXPECT_EQ(manifest["vault"], "Team");
  EXPECT_EQ(manifest["project"], "beta");
  EXPECT_EQ(manifest["include_imports"], true);
  EXPECT_EQ(manifest["vault_rules"]["scopes"], nlohmann::json::array({"work:"}));
  auto ids = manifest["vault_chunk_ids"].get<std::vector<std::string>>();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"ab1", "ab2", "live", "live2", "other"}));

  // A vault without members is no error: the pack has no memory files, and vault_chunk_ids is
  // still written, as an empty array.
  summary = run({.vault = "Empty"}, out);
  ASSERT_TRUE(summary) << summary.error().chain();
  const auto empty = list_zip(out);
  ASSERT_EQ(entry_names(empty), (std::vector<std::string>{"chunks.jsonl", "manifest.json"}));
  EXPECT_EQ(empty[0].data, "");
  EXPECT_NE(empty[1].data.find("\n  \"vault_chunk_ids\": [],\n"), std::string::npos);

  auto missing = run({.vault = "Nope"}, dir_.path() / "nope.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "no vault named 'Nope'");
  // The failed vault lookup must leave no file at the target.
  EXPECT_FALSE(fs::exists(dir_.path() / "nope.zip"));
}

TEST_F(MemoryExportTest, FailedRenameKeepsThePreviousPackAndLeavesNoTemporary) {
  const fs::path folder = dir_.path() / "packs";
  const fs::path out = folder / "pack.zip";
  ASSERT_TRUE(run({}, out));
  const std::string before = read_bytes(out);
  // Rows added after the first export make the next pack differ from it, so unchanged bytes can
  // only mean that the old file was kept.
  exec(*db_, kChunksSql);

  // Renames now fail with EXDEV, the error for a move across file systems, so the export gets as
  // far as its last step and fails there.
  util::fail_renames_for_testing(EXDEV);
  auto failed = run({}, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "write pack " + out.string());
  // The outer message names the pack and the end of the chain carries the system's own error text.
  EXPECT_TRUE(failed.error().chain().ends_with(std::string(": ") + std::strerror(EXDEV)))
      << failed.error().chain();
  EXPECT_EQ(read_bytes(out), before);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
  // Only the earlier pack may remain in the folder; a leftover temporary file would show up as a
  // second name.
  EXPECT_EQ(left, (std::vector<std::string>{"pack.zip"}));

  util::fail_renames_for_testing(0);
  ASSERT_TRUE(run({}, out));
  // With renames working again the same export does replace the file, which shows that the failure
  // above was what preserved it.
  EXPECT_NE(read_bytes(out), before);
}

TEST_F(MemoryExportTest, LinkedTargetIsReplacedAndTheLinkKept) {
  const fs::path real = dir_.path() / "real" / "pack.zip";
  write_text(real, "old");
  ::chmod(real.c_str(), 0644);
  const fs::path link = dir_.path() / "link.zip";
  // The link's target is relative, so it resolves from the folder of the link, not from the
  // working directory.
  fs::create_symlink("real/pack.zip", link);
  ASSERT_TRUE(run({}, link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(entry_names(list_zip(real)),
            (std::vector<std::string>{"chunks.jsonl", "manifest.json"}));
  struct stat st {};
  // The real file started with mode 0644; the new one must not inherit it.
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // holds memory: private whatever it was

  const fs::path nowhere = dir_.path() / "no" / "such";
  fs::create_directories(nowhere);
  ::chmod(nowhere.c_str(), 0500);
  auto refused = run({}, nowhere / "pack.zip");
  ::chmod(nowhere.c_str(), 0700);
  // Root may write into a folder without write permission, so the refusal is checked only for
  // other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().chain().starts_with("create pack " + (nowhere / "pack.zip").string() + ": "))
        << refused.error().chain();
  }
}

}  // namespace
}  // namespace orv::memory::export_
