// End-to-end `orv-core mem reject` and `mem forget`: a small memory folder
// indexed by the real sync, the real binary run on it, the files, rows and
// receipts read back, and the folder synced again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

// Runs the curating commands through run_orv against throwaway stores and compares exit code,
// output, files and rows with fixed expectations. The reject test is table driven: each case gets
// a rebuilt folder and store, has its placeholders filled with that store's chunk ids, and ends
// with a second sync that must not restore a removed text. The forget tests seed rows directly and
// need no memory files. Both fixtures use a memory_cache row as a probe: it has to be in place
// before a run and counted before anything seeds it again.
constexpr const char* kChat = ".orv/workspace/memory/imports/claude/chat.md";
constexpr const char* kBike = ".orv/workspace/memory/imports/claude/bike.md";
constexpr const char* kDaily = ".orv/workspace/memory/2026-01-05.md";
// CRLF on purpose: a case that strips a line expects the rest with LF, while a case that leaves
// the file alone expects these exact bytes.
constexpr const char* kChatText =
    "- likes rye bread very much\r\n- works at the harbour office\r\n";
constexpr const char* kBikeText = "- owns a green bicycle\n";
// Shares "rye bread" with the chat file but lies outside imports, so a snippet matching both must
// remove one chunk, not two. The "as well" ending lets id_of tell the two apart.
constexpr const char* kDailyText = "- likes rye bread very much as well\n";

class MemReject : public ::testing::Test {
 protected:
  // The folder indexed into a fresh store, with one cached prompt answer.
  void prepare() {
    fs::remove_all(dir_.path() / ".orv");
    // The -wal and -shm files go with the database, since SQLite could otherwise pair a leftover
    // log with the new file of the same name.
    for (const char* suffix : {"", "-wal", "-shm"})
      fs::remove(dir_.path() / (std::string("memory.db") + suffix));
    dir_.write(kChat, kChatText);
    dir_.write(kBike, kBikeText);
    dir_.write(kDaily, kDailyText);
    ASSERT_NO_FATAL_FAILURE(sync());
    // Seeded after the sync, so the row is there when the command starts whatever the sync does to
    // the cache.
    exec(*db(),
         "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', "
         "'2999-01-01')");
  }

  // Opens a new handle on each call. A failed open is recorded and yields null, which the callers
  // dereference unchecked.
  db::DatabasePtr db() {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return opened ? *opened : nullptr;
  }
  void sync() {
    auto report = memory::sync::sync_workspace(*db(), dir_.path() / ".orv/workspace",
                                               memory::sync::SyncOptions(no_vector_embedder()));
    ASSERT_TRUE(report) << report.error().chain();
  }
  // The text has to match exactly one chunk and contain no quote, because it is pasted into the
  // SQL.
  std::string id_of(std::string_view text) {
    return one(*db(), "SELECT id FROM memory_chunks WHERE text LIKE '%" + std::string(text) + "%'");
  }
  // Receipts as "command:rows", for example "mem reject:1". The table's existence is checked first
  // because selecting from a missing table is an error; no table and an empty table both give "".
  std::string receipts() {
    auto d = db();
    if (one(*d, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") == "0")
      return "";
    return one(
        *d,
        "SELECT COALESCE(group_concat(command || ':' || rows), '') FROM memory_removal_receipts");
  }
  std::vector<std::string> chunk_texts() {
    return texts(*db(), "SELECT text FROM memory_chunks ORDER BY text");
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "reject"});
    return run_orv(args, in_project(dir_.path()));
  }

  TempDir dir_;
};

// What one run should leave.
struct RejectCase {
  const char* name;
  std::vector<std::string>
      args;  // after `mem reject`; "{bike}" / "{daily}" stand for those chunk ids
  int code;
  std::string out;
  // Empty means stderr must be empty; otherwise this text only has to occur somewhere in it.
  std::string err_holds;
  // Files not listed here must keep their original bytes.
  std::map<std::string, std::string> files;  // the files that changed
  std::string receipts;
  bool cache_cleared;
  std::vector<std::string> gone;  // chunk texts removed, and still gone after a sync
};

// `text` with "{bike}" and "{daily}" replaced by those ids.
std::string fill(std::string text, const std::string& bike, const std::string& daily) {
  // Each search restarts at the beginning of the text, so the loop ends only because an id never
  // contains its own mark.
  for (const auto& [mark, id] :
       {std::pair<std::string, std::string>{"{bike}", bike}, {"{daily}", daily}})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, mark.size(), id);
  return text;
}

TEST_F(MemReject, RemovesWhatItReportsAndNothingComesBackWithTheNextSync) {
  // The id is known only after a case's sync, so the message carries the placeholder and is filled
  // in when compared.
  const std::string refusal =
      "chunk {daily} is not import/capture-scoped — reject only removes imported or captured "
      "memory";
  // The two snippet length cases sit on either side of the limit: "  rye b  " trims to 5 bytes and
  // is refused, "rye br" has 6 and runs. Arguments refused up front leave the cache alone, whereas
  // an unknown id or a native chunk clears it although no row goes and no receipt is written.
  const std::vector<RejectCase> cases = {
      {"by snippet: the CRLF file comes back with LF endings",
       {"rye bread"},
       0,
       "rejected: removed 1 import/capture chunk(s)\n",
       "",
       {{kChat, "- works at the harbour office\n"}},
       "mem reject:1",
       true,
       {"- likes rye bread very much"}},
      {"by id, as JSON",
       {"--chunk-id", " {bike} ", "--json"},
       0,
       "{\"files_cleaned\":1,\"ok\":true,\"removed\":1}\n",
       "",
       {{kBike, "\n"}},
       "mem reject:1",
       true,
       {"- owns a green bicycle"}},
      {"a native chunk by id is refused",
       {"--chunk-id", "{daily}", "--json"},
       1,
       "{\"error\":\"" + refusal + "\",\"ok\":false,\"removed\":0}\n",
       refusal + "\nError: " + refusal,
       {},
       "",
       true,
       {}},
      {"an unknown id removes nothing",
       {"--chunk-id", "no-such-chunk"},
       0,
       "rejected: removed 0 import/capture chunk(s)\n",
       "",
       {},
       "",
       true,
       {}},
      {"a snippet of 5 bytes is refused",
       {"  rye b  "},
       1,
       "",
       "Error: snippet too short (min 6 chars) — refusing a broad delete",
       {},
       "",
       false,
       {}},
      {"a snippet of 6 bytes is used",
       {"rye br"},
       0,
       "rejected: removed 1 import/capture chunk(s)\n",
       "",
       {{kChat, "- works at the harbour office\n"}},
       "mem reject:1",
       true,
       {"- likes rye bread very much"}},
      {"an empty chunk id is refused",
       {"--chunk-id", "  "},
       1,
       "",
       "Error: --chunk-id is empty",
       {},
       "",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::vector<std::string> before = chunk_texts();
    // Two chat lines, one bike line and one daily line, each its own chunk.
    ASSERT_EQ(before.size(), 4u);
    const std::string bike = id_of("green bicycle"), daily = id_of("as well");
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(fill(a, bike, daily));
    const RunResult r = run(args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, fill(c.out, bike, daily));
    if (c.err_holds.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(fill(c.err_holds, bike, daily)), std::string::npos) << r.err;

    std::map<std::string, std::string> files = {
        {kChat, kChatText}, {kBike, kBikeText}, {kDaily, kDailyText}};
    for (const auto& [path, text] : c.files) files[path] = text;
    for (const auto& [path, text] : files) EXPECT_EQ(read_file(dir_.path() / path), text) << path;
    EXPECT_EQ(receipts(), c.receipts);
    EXPECT_EQ(one(*db(), "SELECT count(*) FROM memory_cache"), c.cache_cleared ? "0" : "1");
    // The files are indexed again, so a line still present in one would bring its chunk back here.
    ASSERT_NO_FATAL_FAILURE(sync());
    // Filtering keeps the text order of the earlier query, so the lists compare directly.
    std::vector<std::string> expected;
    for (const auto& t : before)
      if (std::find(c.gone.begin(), c.gone.end(), t) == c.gone.end()) expected.push_back(t);
    EXPECT_EQ(chunk_texts(), expected);
  }
}

// One chunk on the host itself, one on a subdomain and one whose host merely ends in the same
// letters, plus a library source counted but never hidden.
class MemForget : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(d) << d.error().chain();
    exec(**d,
         "INSERT INTO memory_chunks (id, path, text, hash, model, source_host) VALUES "
         "('own', 'p', 't', 'h', 'm', 'example.com'), ('sub', 'p', 't', 'h', 'm', "
         "'docs.example.com'),"
         "('suffix', 'p', 't', 'h', 'm', 'notexample.com');"
         "INSERT INTO memory_sources (source_key, kind, display_name, source_url) VALUES "
         "('s', 'web', 's', 'example.com/guide');");
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "forget", "--host"});
    return run_orv(args, in_project(dir_.path()));
  }
  // Lists hidden chunks as "id:class" and, as a side effect, puts the cache row back for the next
  // run. Call cache() before this, or the count is 1 whatever the run did. The inner ORDER BY
  // fixes the order of the joined ids.
  std::string hidden() {
    auto d = db::Database::new_memory((dir_.path() / "memory.db").string());
    EXPECT_TRUE(d);
    exec(**d,
         "INSERT OR REPLACE INTO memory_cache (presence_key, memories_json, expires_at) VALUES "
         "('k', '[]', 'x')");
    return one(
        **d,
        "SELECT COALESCE(group_concat(id || ':' || invalid_class), '') FROM "
        "(SELECT id, invalid_class FROM memory_chunks WHERE invalid_at IS NOT NULL ORDER BY id)");
  }
  std::string cache() {
    auto d = db::Database::new_memory((dir_.path() / "memory.db").string());
    return one(**d, "SELECT count(*) FROM memory_cache");
  }
  TempDir dir_;
};

TEST_F(MemForget, DryRunApplyAndUndoOverSubdomainsButNotMereSuffixes) {
  EXPECT_EQ(hidden(), "");
  RunResult r = run({"example.com", "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "dry run — 2 memories from example.com would be hidden; 1 Library document(s) from "
            "this host untouched\n");
  // The row seeded by the first hidden() call survives a dry run.
  EXPECT_EQ(cache(), "1");

  r = run({"WWW.Example.com"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "2 memories from example.com hidden (invalid_at set); 1 Library document(s) from this "
            "host untouched\n");
  EXPECT_EQ(cache(), "0");
  EXPECT_EQ(hidden(), "own:forgotten,sub:forgotten");

  r = run({"www.example.com", "--undo", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"chunks_matched\":2,\"chunks_updated\":2,\"dry_run\":false,\"host\":\"example.com\","
            "\"library_documents_from_host\":1,\"note\":\"Library documents are counted, not "
            "removed — use `mem "
            "library remove <id>`\",\"ok\":true,\"undo\":true}\n");
  EXPECT_EQ(cache(), "0");
  EXPECT_EQ(hidden(), "");

  // No match is still a success, with an empty note, and it leaves the cache row in place.
  r = run({"elsewhere.org", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"chunks_matched\":0,\"chunks_updated\":0,\"dry_run\":false,\"host\":\"elsewhere.org\","
      "\"library_documents_from_host\":0,\"note\":\"\",\"ok\":true,\"undo\":false}\n");
  EXPECT_EQ(cache(), "1");
}

TEST_F(MemForget, AHostThatIsNotBareIsRefused) {
  for (const char* host :
       {"https://example.com", "example.com/path", "exa mple.com", "www.", "  "}) {
    SCOPED_TRACE(host);
    const RunResult r = run({host});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: --host must be a bare host like example.com"), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(hidden(), "");
}

}  // namespace
}  // namespace orv::testing
