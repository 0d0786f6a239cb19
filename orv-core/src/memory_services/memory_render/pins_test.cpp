// Pins on a real memory.db: pinning free texts (with the tiny embedding
// model, and without a runtime), unpinning with receipts, the curated
// MEMORY.md import, the pinned list and `mem pin --list`'s two forms.
#include "memory_render/pins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory/keygen.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv::memory::render {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;
using orv::testing::texts;

constexpr const char* kTooShort = "pin text too short";

// memory.db with no embedding runtime: pins are stored without a vector.
class Pins : public orv::testing::MemoryDbTest {
 protected:
  // The fixture's environment members are set before this runs, as the test framework constructs
  // the object first. The embedding state is reset on both sides of a test so that nothing loaded
  // under one environment is used under another. ASSERT_NO_FATAL_FAILURE is needed because a
  // failed ASSERT in the base SetUp returns only from that function.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    memory::embeddings::reset_embeddings_for_testing();
  }
  void TearDown() override { memory::embeddings::reset_embeddings_for_testing(); }

  // A failed pin is recorded as a test failure but the test goes on with an empty id. Tests of
  // expected failures therefore call pin_text directly.
  std::string pin(std::string_view section, std::string_view text,
                  const std::optional<std::string>& project = std::nullopt) {
    auto id = pin_text(*db_, section, text, project);
    EXPECT_TRUE(id) << id.error().chain();
    return id ? *id : std::string();
  }
  // Joins thirteen columns into one string so that a test can compare a whole row, or just its
  // start or end. The three columns that may be NULL go through COALESCE, since in SQL one NULL
  // operand of || would make the whole result NULL.
  std::string row(std::string_view id) {
    return one(*db_, "SELECT path || '|' || start_line || '|' || end_line || '|' || text || '|' || hash || '|' "
                     "|| model || '|' || scope || '|' || COALESCE(chunk_tag, '-') || '|' || "
                     "COALESCE(project_id, '-') || '|' || pinned || '|' || importance || '|' || archived || "
                     "'|' || COALESCE(invalid_at, '-') FROM memory_chunks WHERE id = '" +
                         std::string(id) + "'");
  }
  // The path has no "pinned:" prefix, so unpin_chunk takes the branch that keeps the row. The
  // embedding row is there to show that the vector survives too.
  void add_file_chunk(std::string_view id, int pinned) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, pinned) VALUES ('" +
                   std::string(id) + "', 'memory/notes.md', 1, 2, 'file fact', 'h', 'm', " +
                   std::to_string(pinned) + ");"
                   "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" +
                   std::string(id) + "', X'00000000', 'm')");
  }
  // The receipts table need not exist yet, and selecting from a missing table is an error, so its
  // absence is looked up first and read as no receipts.
  std::vector<std::string> receipts() {
    if (one(*db_, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") == "0") return {};
    return texts(*db_, "SELECT command || '|' || rows FROM memory_removal_receipts ORDER BY id");
  }

  ScopedEnv no_runtime_{"ORT_DYLIB_PATH", nullptr};
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  ScopedEnv backend_{"ORV_MEMORY_EXTRACTOR_BACKEND", nullptr};
};

// The length is measured after cleaning, not on the text as given: "- - abc " is eight bytes long
// but leaves "abc", three bytes, and is refused.
TEST_F(Pins, TextsWithUnderFourBytesLeftAreRefusedAndNothingIsStored) {
  for (const char* text : {"", "abc", "  - - ", "- - abc ", "\t-  \n"}) {
    SCOPED_TRACE(text);
    auto id = pin_text(*db_, "Preferences", text, std::nullopt);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().chain(), kTooShort);
  }
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks"), "0");
  // Four bytes are enough.
  EXPECT_EQ(pin("", "- abcd"), "pin-88d4266fd4e6338d");
}

TEST_F(Pins, ThePinRowAndItsIdComeFromTheCleanedText) {
  const std::string id = pin("Preferences", "  - - likes green tea  ");
  EXPECT_EQ(id, "pin-2669675b5af3278a");
  // The id repeats the first 16 hex digits of the hash column. The model name is filled in even
  // though no vector was made, and the tail 1|9|0|- is pinned, importance, archived and a NULL
  // invalid_at.
  EXPECT_EQ(row(id),
            "pinned:preferences|0|0|likes green tea|"
            "2669675b5af3278a6d170e59dedcd19c491a1a4792c757b7b511ab9a44fe397d|all-MiniLM-L6-v2|pinned|PREF|-|1|9|0|-");
  // Without a runtime the pin still succeeds; only its embedding row is absent.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_embeddings"), "0");

  // The same text again, however marked, is the same row.
  EXPECT_EQ(pin("Preferences", "- likes green tea"), id);
  EXPECT_EQ(texts(*db_, "SELECT id FROM memory_chunks"), std::vector<std::string>{id});
}

// The id depends on the text alone, so pinning the same text under another section rewrites the
// same row instead of adding a second one.
TEST_F(Pins, RepinningMovesTheSectionKeepsTheProjectAndRevivesTheRow) {
  const std::string id = pin("Notes", "likes green tea", "proj-a");
  // Puts all four pin columns into the opposite state, so the next pin has to set each of them
  // again and not just the section.
  exec(*db_, "UPDATE memory_chunks SET pinned = 0, importance = 2, archived = 1, invalid_at = '2024-01-01 00:00:00'");
  // No project is passed here, and the row must keep "proj-a". The later call passes "proj-b",
  // which replaces it.
  EXPECT_EQ(pin("Decisions", "likes green tea"), id);
  const std::string r = row(id);
  EXPECT_TRUE(r.starts_with("pinned:decisions|")) << r;
  EXPECT_TRUE(r.ends_with("|DECISION|proj-a|1|9|0|-")) << r;
  // An empty section is stored as the bare path "pinned:" with the tag NOTE.
  EXPECT_EQ(pin("", "likes green tea", "proj-b"), id);
  EXPECT_TRUE(row(id).starts_with("pinned:|")) << row(id);
  EXPECT_TRUE(row(id).ends_with("|NOTE|proj-b|1|9|0|-")) << row(id);
}

// The odd entries fix the limits of the match: "prefs" is no listed name and " pref" is not
// trimmed, so both fall through to NOTE, while any mix of case is accepted.
TEST(PinTags, EverySectionNameGivesItsTag) {
  const std::pair<const char*, const char*> cases[] = {
      {"pref", "PREF"},           {"preference", "PREF"},     {"Preferences", "PREF"},
      {"PREF", "PREF"},           {"boundary", "BOUNDARY"},   {"Boundaries", "BOUNDARY"},
      {"IDENTITY", "IDENTITY"},   {"decision", "DECISION"},   {"Decisions", "DECISION"},
      {"HeartBeat", "HEARTBEAT"}, {"Notes", "NOTE"},          {"User", "NOTE"},
      {"", "NOTE"},               {"prefs", "NOTE"},          {" pref", "NOTE"},
      {"identities", "NOTE"},
  };
  for (const auto& [section, tag] : cases) EXPECT_EQ(tag_for_section(section), tag) << section;
}

TEST_F(Pins, AStoreWhosePinFlagsFailLeavesNoRow) {
  // The trigger fires only on an UPDATE that sets pinned. The new row itself can go in, and the
  // step that sets the pin flags then aborts, so an empty table afterwards proves that the insert
  // was rolled back with it.
  exec(*db_,
       "CREATE TRIGGER refuse_pin BEFORE UPDATE OF pinned ON memory_chunks BEGIN "
       "SELECT RAISE(ABORT, 'no pins today'); END");
  auto id = pin_text(*db_, "Notes", "likes green tea", std::nullopt);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().chain(), "pin_text upsert: no pins today");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks"), "0");
}

TEST_F(Pins, UnpinningAFreeTextPinDeletesItOnceWithOneReceipt) {
  const std::string id = pin("Notes", "likes green tea");
  // The fixture's database has no memory_chunk_keys table at first, so it is made here before a
  // key row is inserted.
  ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*db_));
  exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', X'0000803F', 'm');"
             "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES ('k1', '" + id +
             "', 'q', 'what tea?', X'0000803F', 'm')");
  auto first = unpin_chunk(*db_, id);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(*first, 1u);
  // The second call finds no chunk, so it returns 0 and must not add another receipt.
  auto second = unpin_chunk(*db_, id);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(*second, 0u);
  // Three counts written side by side: chunks, embeddings and question keys. "000" means that each
  // table is empty.
  EXPECT_EQ(one(*db_, "SELECT (SELECT count(*) FROM memory_chunks) || (SELECT count(*) FROM memory_embeddings) || "
                      "(SELECT count(*) FROM memory_chunk_keys)"),
            "000");
  EXPECT_EQ(receipts(), std::vector<std::string>{"mem unpin|1"});
}

TEST_F(Pins, UnpinWithoutAKeyTableAndOnAnExactPinnedPath) {
  // Guards the premise of this test: unpinning must also work where the question-key table was
  // never created.
  ASSERT_EQ(one(*db_, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_chunk_keys'"), "0");
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, pinned) VALUES "
             "('bare', 'pinned:', 'bare pin', 'h', 'm', 1), ('cap', 'Pinned:notes', 'capital pin', 'h', 'm', 1)");
  auto bare = unpin_chunk(*db_, "bare");
  ASSERT_TRUE(bare) << bare.error().chain();
  EXPECT_EQ(*bare, 1u);
  // A capital P is a chunk with a file behind it: the row stays, unpinned.
  auto cap = unpin_chunk(*db_, "cap");
  ASSERT_TRUE(cap) << cap.error().chain();
  EXPECT_EQ(*cap, 1u);
  EXPECT_EQ(texts(*db_, "SELECT id || '|' || pinned FROM memory_chunks"), std::vector<std::string>{"cap|0"});
  // Two chunks were unpinned but only "bare" was deleted. The row that was kept leaves no receipt.
  EXPECT_EQ(receipts(), std::vector<std::string>{"mem unpin|1"});
}

// "file:2" was not pinned to begin with and still counts as 1, because SQLite counts the rows an
// UPDATE matches, even when the value stays the same. So 1 doesn't prove that a pin was there; 0
// means that no chunk was found.
TEST_F(Pins, AFileBackedChunkKeepsItsRowAndVector) {
  add_file_chunk("file:1", 1);
  add_file_chunk("file:2", 0);
  for (const char* id : {"file:1", "file:2"}) {
    auto n = unpin_chunk(*db_, id);
    ASSERT_TRUE(n) << n.error().chain();
    EXPECT_EQ(*n, 1u) << id;
  }
  auto missing = unpin_chunk(*db_, "no-such-chunk");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
  // The inner join would lose a chunk whose embedding row had gone, so this one query checks both
  // the cleared flag and the untouched vector.
  EXPECT_EQ(texts(*db_, "SELECT c.id || '|' || c.pinned || '|' || hex(e.embedding) FROM memory_chunks c "
                        "JOIN memory_embeddings e ON e.chunk_id = c.id ORDER BY c.id"),
            (std::vector<std::string>{"file:1|0|00000000", "file:2|0|00000000"}));
  EXPECT_TRUE(receipts().empty());
}

TEST_F(Pins, AReceiptThatCannotBeWrittenUndoesTheRemoval) {
  const std::string id = pin("Notes", "likes green tea");
  // A receipts table with the single column x cannot take a receipt, so writing one fails inside
  // the unpin transaction.
  exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', X'0000803F', 'm');"
             "CREATE TABLE memory_removal_receipts (x)");
  auto n = unpin_chunk(*db_, id);
  EXPECT_FALSE(n);
  // A count of 1 needs the chunk, its embedding and its pinned flag all still in place, so a
  // partial rollback would show up here.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id "
                      "WHERE c.pinned = 1"),
            "1");
}

// The ids are inserted out of alphabetical order, so a list sorted by id would fail. "bad" holds a
// blob as its text and is passed over without ending the list: "a" and "c" after it are still
// read.
TEST_F(Pins, ThePinnedListReadsPinsInRowidOrderAndSkipsUnreadableRows) {
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, pinned, chunk_tag, project_id) VALUES "
             "('b', 'pinned:x', 'second', 'h', 'm', 1, 'pref', NULL),"
             "('z', 'pinned:x', 'not pinned', 'h', 'm', 0, NULL, NULL),"
             "('bad', 'pinned:x', X'FF00', 'h', 'm', 1, NULL, NULL),"
             "('a', 'pinned:x', 'third', 'h', 'm', 1, NULL, 'proj-a'),"
             "('c', 'pinned:x', 'fourth', 'h', 'm', 1, 'BOUNDARY', NULL)");
  auto pins = list_pinned_chunks(*db_);
  ASSERT_TRUE(pins) << pins.error().chain();
  // The lower-case tag "pref" still maps to "Preferences" but is returned as stored. A NULL tag
  // gives "Notes" and stays empty in the result.
  EXPECT_EQ(*pins, (std::vector<PinnedMemory>{
                       {"b", "Preferences", "second", std::nullopt, "pref"},
                       {"a", "Notes", "third", "proj-a", std::nullopt},
                       {"c", "Boundaries", "fourth", std::nullopt, "BOUNDARY"},
                   }));
}

// An age of 12 days and 1 hour gives 12, as only whole days count. The other rows each miss one
// condition: a review date still ahead, no review date, or no pin.
TEST_F(Pins, PinsPastTheirReviewDateGiveTheirAgeInDays) {
  exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, pinned, created_at, review_after) VALUES "
             "('due', 'pinned:', 't', 'h', 'm', 1, datetime('now', '-12 days', '-1 hour'), datetime('now', '-1 day')),"
             "('later', 'pinned:', 't', 'h', 'm', 1, datetime('now', '-40 days'), datetime('now', '+1 day')),"
             "('never', 'pinned:', 't', 'h', 'm', 1, datetime('now', '-40 days'), NULL),"
             "('unpinned', 'pinned:', 't', 'h', 'm', 0, datetime('now', '-40 days'), datetime('now', '-1 day'))");
  auto due = pins_due_for_review(*db_);
  ASSERT_TRUE(due) << due.error().chain();
  EXPECT_EQ(*due, (std::map<std::string, std::int64_t>{{"due", 12}}));
}

// --- curated MEMORY.md ---

TEST(CuratedParse, BulletsSectionsAndContinuations) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<CuratedEntry> want;
  };
  // Two cases are easy to break. "### sub" matches neither "# " nor "## ", since its second and
  // third characters are both '#', so it is plain text and joins the open bullet. The last case
  // has no line end, so a bullet still open at the end of the text must be stored too.
  const Case cases[] = {
      {"bullets before a heading are notes; lines join with one blank",
       "- first line\n  goes on here\nand here\n## Preferences  \n* dark mode\n",
       {{"Notes", "first line goes on here and here"}, {"Preferences", "dark mode"}}},
      {"an indented bullet is a bullet, and starts a new one",
       "## Tools\n- uses vim\n    - and tmux\n\t* and zsh\n",
       {{"Tools", "uses vim"}, {"Tools", "and tmux"}, {"Tools", "and zsh"}}},
      {"title, italics and comments close the bullet and are dropped",
       "- one\n# Title\n- two\n_rendered note_\n- three\n<!-- hidden -->\n- four\n",
       {{"Notes", "one"}, {"Notes", "two"}, {"Notes", "three"}, {"Notes", "four"}}},
      {"a blank line closes; text with no open bullet is dropped",
       "- one\n\nloose text\n- two\n   \nmore loose\n",
       {{"Notes", "one"}, {"Notes", "two"}}},
      {"deeper headings continue the bullet", "- one\n### sub\n", {{"Notes", "one ### sub"}}},
      {"CR LF line ends", "## Identity\r\n- Jane Doe\r\n  from Oslo\r\n", {{"Identity", "Jane Doe from Oslo"}}},
      {"an empty marker opens no bullet", "## A\n-\n- \n*\n", {}},
      {"the section is the trimmed rest of the heading", "##    Work   \n- ships often", {{"Work", "ships often"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_curated(c.text), c.want) << c.name;
}

TEST_F(Pins, ACuratedFileIsPinnedBulletByBulletAndTheManagedPartIsNot) {
  const std::string file =
      "# MEMORY.md\n\n"
      "- loves hiking in the alps\n"
      "## Preferences\n"
      "- abc\n"
      "- prefers dark mode\n"
      "<!-- orv:auto-memory:begin -->\n"
      "- managed bullet that stays out\n"
      "<!-- orv:auto-memory:end -->\n";
  // "- abc" is parsed as a bullet but is too short to pin, which gives the one skipped. The bullet
  // after the begin marker is in neither count, because the text is cut there before parsing.
  EXPECT_EQ(import_curated(*db_, file), (CuratedCounts{2, 1}));
  EXPECT_EQ(texts(*db_, "SELECT path || '|' || chunk_tag || '|' || text FROM memory_chunks ORDER BY rowid"),
            (std::vector<std::string>{"pinned:notes|NOTE|loves hiking in the alps",
                                      "pinned:preferences|PREF|prefers dark mode"}));
}

// The first text has no marker, so a cut at the marker alone would pin its bullet. The second has
// nothing before the marker. Both give zero skipped, as no bullet is even tried.
TEST_F(Pins, ARenderedFileImportsNothing) {
  const char* rendered =
      "# MEMORY.md — rendered from memory.db\n"
      "_Generated 2025-01-01 10:00 · scope: global · 3 bullets_\n\n"
      "## Preferences\n- prefers dark mode\n";
  EXPECT_EQ(import_curated(*db_, rendered), (CuratedCounts{0, 0}));
  EXPECT_EQ(import_curated(*db_, "<!-- orv:auto-memory:begin -->\n- prefers dark mode\n"), (CuratedCounts{0, 0}));
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks"), "0");
}

// --- mem pin --list ---

TEST(PinListForms, TextAndJson) {
  const std::vector<PinnedMemory> pins = {
      {"pin-1", "Preferences", "dark mode", std::nullopt, "PREF"},
      {"pin-2", "Notes", "two\nlines \"quoted\"", "proj-a", std::nullopt},
  };
  // The text form writes a line break inside a pin as it is, so one pin may fill several lines.
  // The JSON form escapes it and stays on one line.
  EXPECT_EQ(memory_commands::pins_text(pins),
            "pin-1  [Preferences]  dark mode\n"
            "pin-2  [Notes] (proj-a)  two\nlines \"quoted\"\n");
  EXPECT_EQ(memory_commands::pins_json(pins),
            R"({"count":2,"pins":[{"id":"pin-1","project":null,"section":"Preferences","text":"dark mode"},)"
            R"({"id":"pin-2","project":"proj-a","section":"Notes","text":"two\nlines \"quoted\""}]})"
            "\n");
  EXPECT_EQ(memory_commands::pins_text({}),
            "(no pinned memories — `orv-core mem pin --text \"…\" --section Preferences`, or --import-curated)\n");
  EXPECT_EQ(memory_commands::pins_json({}), "{\"count\":0,\"pins\":[]}\n");
}

TEST_F(Pins, ListingReadsTheFileReadOnly) {
  pin("pref", "prefers dark mode");
  std::ostringstream text, json;
  const auto file = dir_.path() / "memory.db";
  ASSERT_TRUE(memory_commands::list_pins(file, false, text));
  // The pin was made under "pref" but is listed under "Preferences": the section shown comes from
  // the stored tag, not from the name given.
  EXPECT_EQ(text.str(), "pin-4d99fcd0d2dc3562  [Preferences]  prefers dark mode\n");
  ASSERT_TRUE(memory_commands::list_pins(file, true, json));
  EXPECT_EQ(json.str(),
            R"({"count":1,"pins":[{"id":"pin-4d99fcd0d2dc3562","project":null,"section":"Preferences",)"
            R"("text":"prefers dark mode"}]})"
            "\n");

  // With the directory missing the open fails, and nothing may have been written to the stream by
  // then.
  std::ostringstream none;
  EXPECT_FALSE(memory_commands::list_pins(dir_.path() / "missing" / "memory.db", false, none));
  EXPECT_TRUE(none.str().empty());
}

// With the tiny model and the runtime, a pin carries a vector of the active
// model.
class PinEmbeddings : public Pins {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Pins::SetUp());
    orv::testing::place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  }
  // Must stay declared before cache_dir_, whose initializer reads this path; members are
  // initialised in order of declaration.
  TempDir models_;
  ScopedEnv cache_dir_{"ORV_MODEL_CACHE_DIR", models_.path().c_str()};
  // Points model downloads at the local machine, so the test depends on the placed model and not
  // on the network.
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};
  // Base members are built first and destroyed last, so this value replaces the one from
  // no_runtime_ for the life of the test, and the two are undone in reverse order.
  ScopedEnv ort_{"ORT_DYLIB_PATH", orv::testing::ort_library().c_str()};
};

TEST_F(PinEmbeddings, APinIsStoredWithItsVector) {
  const std::string id = pin("Notes", "likes green tea");
  // The blob must be non-empty and a multiple of four bytes long, as a float vector is. The number
  // of dimensions is not checked.
  EXPECT_EQ(one(*db_, "SELECT model || '|' || (length(embedding) > 0 AND length(embedding) % 4 = 0) "
                      "FROM memory_embeddings WHERE chunk_id = '" + id + "'"),
            "all-MiniLM-L6-v2|1");
  auto n = unpin_chunk(*db_, id);
  ASSERT_TRUE(n);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_embeddings"), "0");
}

}  // namespace
}  // namespace orv::memory::render
