// Library ingest on a real memory.db with Markdown and text files, indexed
// without embedding models: the outcome and row of a first add, what a
// re-add keeps, the broken and unsupported files, the chunk ceiling and the
// retries of a locked database.
#include "memory/library_ingest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "memory/chunker.h"
#include "memory/library_extract.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/memory_db.h"
#include "util/text.h"

namespace orv::memory::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Drives ingest_file against a temporary database and checks both the returned outcome and the
// rows left behind. The base fixture clears the library's environment limits and passes in an
// embedder that makes no vectors, so results depend on the text and on the settings each test
// makes. The locked fixture adds a second connection that holds the write lock before the ingest
// starts, and its tests replace the sleep to record the pauses. This 400 limits the characters in
// a chunk; the 400 in the ceiling tests counts chunks.
constexpr std::size_t kChunkChars = 400;


class LibraryIngest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // Cleared before anything else, so that limits set in the developer's own shell cannot change
    // the results.
    env_.set("ORV_LIBRARY_MAX_CHUNKS", nullptr);
    env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", nullptr);
    env_.set("ORV_LIBRARY_MAX_EXTRACTED_CHARS", nullptr);
    // A fatal assertion returns only from the function it is in; without this wrapper the setup
    // would go on after a failed base setup.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Points at a member of the same fixture, so it stays valid for the whole test. `sleep` stays
    // empty here, and a retry would really wait.
    seams_.embedder = &embedder_;
  }
  Result<IngestOutcome> ingest(const fs::path& path, bool watch = false, bool inject = false) {
    return ingest_file(*db_, dir_.path(), path, watch, inject, seams_);
  }
  // Has no WHERE clause, so it suits tests that hold a single source row.
  std::string row(std::string_view columns) {
    return one(*db_, "SELECT " + std::string(columns) + " FROM memory_sources");
  }
  orv::testing::EnvGuard env_;
  sync::Embedder embedder_ = orv::testing::no_vector_embedder(kChunkChars);
  IngestSeams seams_;
};

// Two headings give at least two chunks, and the extra line breaks at the end would reveal any
// trimming through the content hash.
const std::string kNotes =
    "# Lease notes\n\nThe tenant may end the lease with two months of notice.\n\n"
    "## Deposit\n\nThe deposit is returned within thirty days.\n\n\n";

TEST_F(LibraryIngest, FirstAddIndexesTheDocumentAndRegistersItsRow) {
  const fs::path file = dir_.write("docs/lease.md", kNotes);
  // Given with "." and ".." segments: the key is the folded absolute path.
  const fs::path given = dir_.path() / "docs" / "." / "sub" / ".." / "lease.md";
  auto out = ingest(given, true, false);
  ASSERT_TRUE(out) << out.error().chain();

  const std::string key = "scan:" + util::path_text(file);
  EXPECT_EQ(out->source_key, key);
  EXPECT_EQ(out->kind, "md");
  EXPECT_EQ(out->display_name, "lease.md");
  EXPECT_EQ(out->extracted_chars, kNotes.size());
  EXPECT_FALSE(out->truncated);
  EXPECT_FALSE(out->unchanged);
  EXPECT_GE(out->chunk_count, 2u);
  EXPECT_EQ(std::to_string(out->source_id), row("id"));
  // In SQLite, joining NULL with || makes the whole result NULL, hence the ifnull around the
  // columns that may be empty.
  EXPECT_EQ(row("source_key || '|' || kind || '|' || display_name || '|' || abs_path || '|' || bytes || '|' || "
                "extracted_chars || '|' || chunk_count || '|' || ifnull(truncated_at_chunk, 'NULL') || '|' || watch "
                "|| '|' || inject_opt_in || '|' || ifnull(broken_reason, 'NULL')"),
            key + "|md|lease.md|" + util::path_text(file) + "|" + std::to_string(kNotes.size()) + "|" +
                std::to_string(kNotes.size()) + "|" + std::to_string(out->chunk_count) + "|NULL|1|0|NULL");
  EXPECT_EQ(texts(*db_, "SELECT DISTINCT scope FROM memory_chunks"), (std::vector<std::string>{"doc:body"}));
  // One untitled section is indexed exactly as extracted, trailing blank
  // lines and all.
  EXPECT_EQ(one(*db_, "SELECT content_hash FROM memory_files"), sync::content_hash(kNotes));
}

TEST_F(LibraryIngest, LabelledSectionsAreIndexedUnderTheirHeadings) {
  const fs::path file = dir_.write("people.csv", "name,age\nAnn,31\nBo,42\n");
  auto doc = extract_text(file);
  ASSERT_TRUE(doc) << doc.error().chain();
  ASSERT_EQ(doc->sections.size(), 1u);
  // Without a label the text would be indexed as extracted, and the test would miss the heading
  // branch.
  ASSERT_FALSE(doc->sections[0].label.empty());
  auto out = ingest(file);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->kind, "csv");
  EXPECT_EQ(one(*db_, "SELECT content_hash FROM memory_files"),
            sync::content_hash("## " + doc->sections[0].label + "\n\n" +
                               std::string(util::trim(doc->sections[0].text)) + "\n\n"));
}

TEST_F(LibraryIngest, UnchangedReAddKeepsCardAndFlagsAndHealsTheRow) {
  const fs::path file = dir_.write("notes.txt", kNotes);
  ASSERT_TRUE(ingest(file, true, true));
  // Plants values that the re-add must either keep (the card state) or replace (the reason and the
  // sync time).
  exec(*db_,
       "UPDATE memory_sources SET card_state = 'carded', broken_reason = 'missing', "
       "last_synced_at = '2020-01-01 00:00:00'");

  // Both flags are passed as false, yet the row must still show 1 for each: an ingest does not
  // turn them off.
  auto again = ingest(file, false, false);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_TRUE(again->unchanged);
  EXPECT_EQ(row("card_state || '|' || watch || '|' || inject_opt_in || '|' || ifnull(broken_reason, 'NULL')"),
            "carded|1|1|NULL");
  // Timestamps in this fixed-width form sort as text in time order, so a plain comparison is
  // enough.
  EXPECT_EQ(row("last_synced_at > '2020-01-01 00:00:00'"), "1");

  // A changed text is indexed again and its card is to be made again.
  dir_.write("notes.txt", kNotes + "A new closing paragraph about the keys.\n");
  auto changed = ingest(file);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_FALSE(changed->unchanged);
  EXPECT_EQ(row("ifnull(card_state, 'NULL') || '|' || watch"), "NULL|1");
}

TEST_F(LibraryIngest, FailedExtractionRecordsTheReasonAndKeepsTheRest) {
  env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", "10");
  // The content is 11 bytes, one over the limit of 10.
  const fs::path fresh = dir_.write("big.md", "eleven byte");
  auto first = ingest(fresh);
  ASSERT_FALSE(first);
  const std::string reason = "file is 11 bytes, over the 10 byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)";
  EXPECT_EQ(first.error().message(), reason);
  EXPECT_EQ(row("kind || '|' || display_name || '|' || chunk_count || '|' || watch || '|' || broken_reason"),
            "md|big.md|0|0|" + reason);

  // A healthy source that fails later keeps its columns but the reason.
  env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", nullptr);
  // Removes the first file's row so that row() reads the next file's.
  exec(*db_, "DELETE FROM memory_sources");
  const fs::path file = dir_.write("doc.md", kNotes);
  ASSERT_TRUE(ingest(file, true));
  const std::string before = row("chunk_count || '|' || watch || '|' || last_synced_at");
  env_.set("ORV_LIBRARY_MAX_SOURCE_BYTES", "10");
  ASSERT_FALSE(ingest(file));
  EXPECT_EQ(row("chunk_count || '|' || watch || '|' || last_synced_at"), before);
  EXPECT_EQ(row("broken_reason"), "file is " + std::to_string(kNotes.size()) +
                                      " bytes, over the 10 byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)");
}

TEST_F(LibraryIngest, UnsupportedFileIsRefusedWithoutARow) {
  const fs::path file = dir_.write("image.png", "not a document");
  auto out = ingest(file);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "unsupported file type: " + util::path_text(file));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_sources"), "0");
}

// 1,000 heading sections of three-byte characters: each is one chunk.
std::string thousand_sections() {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    // The number keeps each heading distinct, and the wide characters make a cut at an arbitrary
    // byte likely to land inside one.
    text += "## 第" + std::to_string(i) + "節\n\n";
    text += "賃貸契約の条項は解約の通知期間を定める。\n\n";
  }
  return text;
}

TEST_F(LibraryIngest, ChunkCeilingCutsAThousandChunksToAtMostFourHundred) {
  const std::string text = thousand_sections();
  // Checks the premise: if the sections chunked differently, the bounds below would mean nothing.
  ASSERT_EQ(chunker::chunk_document("scan:x", text, true, kChunkChars).size(), 1000u);
  const fs::path file = dir_.write("long.md", text);
  auto out = ingest(file);
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_TRUE(out->truncated);
  EXPECT_LE(out->chunk_count, 400u);
  // The text is 75,890 bytes, so the first estimate is 30,356. The first 400 sections end at
  // 30,290, so that cut reaches into the 401st and is one chunk too many. A tenth less is about
  // 27,319 bytes, which ends in the 361st section.
  EXPECT_GE(out->chunk_count, 300u);  // a cut near the ceiling, not far below it
  EXPECT_EQ(row("truncated_at_chunk"), "400");
  EXPECT_EQ(out->extracted_chars, text.size());  // counted before the cut
  // A cut inside a character would leave invalid UTF-8 in the last chunk.
  for (const std::string& chunk : texts(*db_, "SELECT text FROM memory_chunks")) {
    ASSERT_TRUE(util::is_valid_utf8(chunk)) << chunk;
  }
}

TEST_F(LibraryIngest, ChunkCeilingFromTheEnvironment) {
  struct Case {
    const char* value;
    std::uint64_t ceiling;
  };
  // Twenty nines exceed the largest 64-bit value and fall back to the default like the malformed
  // values. "0" is a valid number and is kept as a ceiling.
  for (const Case& c : {Case{nullptr, 400}, Case{"", 400}, Case{"+", 400}, Case{"-3", 400}, Case{"12a", 400},
                        Case{"99999999999999999999", 400}, Case{"+25", 25}, Case{"0", 0}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    env_.set("ORV_LIBRARY_MAX_CHUNKS", c.value);
    EXPECT_EQ(max_chunks_from_env(), c.ceiling);
  }
  // A ceiling of 0 leaves nothing of a document that has a chunk.
  env_.set("ORV_LIBRARY_MAX_CHUNKS", "0");
  auto out = ingest(dir_.write("short.md", kNotes));
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_TRUE(out->truncated);
  EXPECT_EQ(out->chunk_count, 0u);
  // The mark is 0 and not NULL, so a document cut to nothing can be told from one that was not
  // cut.
  EXPECT_EQ(row("truncated_at_chunk || '|' || chunk_count"), "0|0");
}

class LockedLibraryIngest : public LibraryIngest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryIngest::SetUp());
    // Fail at once on another writer's lock, so that the retries decide.
    db_->with([](db::Connection& c) { c.set_busy_timeout(0); });
    auto other = sqlite::Connection::open((dir_.path() / "memory.db").string(), sqlite::kReadWrite);
    ASSERT_TRUE(other) << other.error().chain();
    other_ = std::move(*other);
    // BEGIN IMMEDIATE takes the write lock at once, without a write. The member connection keeps
    // it until a test commits or rolls back.
    ASSERT_TRUE(other_.execute_batch("BEGIN IMMEDIATE"));
  }
  sqlite::Connection other_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(LockedLibraryIngest, ALockedDatabaseIsRetriedUntilItIsFree) {
  seams_.sleep = [this](std::chrono::milliseconds ms) {
    pauses_.push_back(ms);
    // Frees the lock during the second pause, so the first two attempts fail and the third
    // succeeds. That is why two pauses are expected.
    if (pauses_.size() == 2) {
      ASSERT_TRUE(other_.execute_batch("COMMIT"));
    }
  };
  auto out = ingest(dir_.write("doc.md", kNotes));
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  EXPECT_GE(out->chunk_count, 1u);
}

TEST_F(LockedLibraryIngest, ALockThatStaysEndsTheIngestAfterFourAttempts) {
  seams_.sleep = [this](std::chrono::milliseconds ms) { pauses_.push_back(ms); };
  const fs::path file = dir_.write("doc.md", kNotes);
  auto out = ingest(file);
  ASSERT_FALSE(out);
  // The message is only the outermost context; the SQLite cause has to be looked for in the chain.
  EXPECT_EQ(out.error().message(), "indexing failed for " + util::path_text(file));
  EXPECT_NE(out.error().chain().find("database is locked"), std::string::npos) << out.error().chain();
  // Four attempts have three pauses between them, each double the last.
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
  ASSERT_TRUE(other_.execute_batch("ROLLBACK"));
  // Indexing failed, so the ingest returned before it reached the row upsert.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_sources"), "0");
}

}  // namespace
}  // namespace orv::memory::library
