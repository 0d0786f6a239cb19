// The edit diff over a rendering and its edited copy (a table of edits), the
// preview of unusable lines, the debug form, and the apply on a real
// memory.db, including a run that stops at its third operation.
#include "memory_render/edit_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory_render/pins.h"
#include "memory_render/render_text.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::render {
namespace {

using orv::testing::exec;
using orv::testing::one;
using namespace pin_op;

// Checks edits of one small rendering against the operations they must produce, then runs such
// operations on a test database. The diff tests use the constants below as the current text, its
// bullets and its pins, and derive each edited copy by a single replacement in the text. The apply
// tests seed one unpinned chunk, c1, and read the rows back with SQL. There the environment is set
// so that pins get no embedding, which keeps the results free of any model.
constexpr const char* kHeader =
    "# MEMORY.md — rendered from memory.db\n"
    "<!-- rendered by orv-core at 2026-01-01 00:00:00 -->\n\n";

// The text holds the three kinds of line the diff tells apart: pinned facts, an unpinned fact with
// a chunk, and a handwritten line that kBullets leaves out. Global comes last, so a bullet
// appended to the end falls under it.
const std::string kBase = std::string(kHeader) +
                          "## Preferences\n"
                          "- likes green tea\n\n"
                          "## Notes\n"
                          "- ships on fridays\n"
                          "- hand written line\n\n"
                          "## Global\n"
                          "- [NOTE] server runs debian\n";

const std::vector<RenderedBullet> kBullets = {
    {"pin-a", "Preferences", "likes green tea", true},
    {"pin-b", "Notes", "ships on fridays", true},
    {"c1", "Global", "[NOTE] server runs debian", false},
};

const std::vector<PinnedMemory> kPins = {
    {"pin-a", "Preferences", "likes green tea", std::nullopt, "PREF"},
    {"pin-b", "Notes", "ships on fridays", std::nullopt, "NOTE"},
};

// kBase with `from` replaced by `to` (once).
std::string edited(const std::string& from, const std::string& to) {
  // The check is an EXPECT because a fatal assertion cannot be used in a function that returns a
  // value. The second test of the position keeps replace from throwing when the text is not found.
  std::string text = kBase;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct DiffCase {
  const char* name;
  std::string edited;
  std::vector<PinOp> ops;
};

TEST(EditDiff, TurnsEachKindOfEditIntoItsOperations) {
  // A changed wording gives a new key, so it shows up as an Add plus a Remove or Reject of the old
  // text. A moved unpinned fact gives an Add alone, since its key is still in the edited text. The
  // bullet before the first heading lands in Notes, the section parse_curated starts with.
  const std::vector<DiffCase> cases = {
      {"unchanged", kBase, {}},
      {"pinned line deleted", edited("- likes green tea\n", ""), {Remove{"pin-a", "likes green tea"}}},
      {"unpinned fact deleted", edited("- [NOTE] server runs debian\n", ""),
       {Reject{"c1", "[NOTE] server runs debian"}}},
      {"line without a chunk deleted", edited("- hand written line\n", ""), {}},
      {"pinned fact moved", edited("- likes green tea\n\n## Notes\n", "\n## Notes\n- likes green tea\n"),
       {Move{"pin-a", "likes green tea", "Notes"}}},
      {"unpinned fact moved", edited("- [NOTE] server runs debian\n", "").append("## Notes\n- [NOTE] server runs debian\n"),
       {Add{"Notes", "[NOTE] server runs debian"}}},
      {"pinned wording changed", edited("likes green tea", "likes matcha tea"),
       {Add{"Preferences", "likes matcha tea"}, Remove{"pin-a", "likes green tea"}}},
      {"unpinned wording changed", edited("server runs debian", "server runs arch"),
       {Add{"Global", "[NOTE] server runs arch"}, Reject{"c1", "[NOTE] server runs debian"}}},
      {"new bullets of 3 and 4 bytes", kBase + "- abc\n- abcd\n", {Add{"Global", "abcd"}}},
      {"doubled dash marker", edited("- likes green tea", "- - likes green tea"), {}},
      {"new bullet before the first heading", edited("## Preferences\n", "- remember the milk\n\n## Preferences\n"),
       {Add{"Notes", "remember the milk"}}},
      {"edits come before removals", edited("- ships on fridays\n", "").append("- brand new fact\n"),
       {Add{"Global", "brand new fact"}, Remove{"pin-b", "ships on fridays"}}},
  };
  for (const DiffCase& c : cases) {
    // Vectors are compared as a whole, so the order of the operations counts too.
    EXPECT_EQ(edit_diff(kBase, c.edited, kBullets, kPins), c.ops) << c.name;
  }
}

TEST(EditDiff, RemovalIdComesFromThePinElseFromTheBullet) {
  // The rendered line carries a review note, so no pinned chunk's text has
  // its key: the bullet's own chunk id is the one unpinned.
  const std::string base = std::string(kHeader) + "## Notes\n- ships on fridays  (said 40 days ago)\n";
  const std::vector<RenderedBullet> bullets = {{"pin-b", "Notes", "ships on fridays  (said 40 days ago)", true}};
  // The header has no bullets, so as an edited text it stands for a rendering from which every
  // line was deleted.
  EXPECT_EQ(edit_diff(base, kHeader, bullets, kPins),
            (std::vector<PinOp>{Remove{"pin-b", "ships on fridays  (said 40 days ago)"}}));
  // A pinned chunk with the key wins over the bullet's id.
  const std::vector<RenderedBullet> other_id = {{"rendered-id", "Preferences", "likes green tea", true}};
  EXPECT_EQ(edit_diff(kBase, edited("- likes green tea\n", ""), other_id, kPins),
            (std::vector<PinOp>{Remove{"pin-a", "likes green tea"}}));
  // Only rendered bullets say pinned: lines the rendering did not list go
  // without an operation, even where a pin has their text.
  EXPECT_EQ(edit_diff(kBase, kHeader, {}, kPins).size(), 0u);
  // A text that stood twice and went gives two operations.
  const std::string twice = kBase + "- [NOTE] server runs debian\n";
  // edited() starts from kBase, which holds the line once, so its result holds it no more while
  // the current text has it twice. The diff walks the current lines one by one and does not merge
  // equal keys.
  EXPECT_EQ(edit_diff(twice, edited("- [NOTE] server runs debian\n", ""), kBullets, kPins),
            (std::vector<PinOp>{Reject{"c1", "[NOTE] server runs debian"}, Reject{"c1", "[NOTE] server runs debian"}}));
}

TEST(EditIgnoredLines, ListsWhatNoOperationCanComeFrom) {
  const std::string text =
      "# MEMORY.md\n"
      "<!-- rendered by x -->\n"
      "## Notes\n"
      "- a long enough bullet\n"
      "plain text after a bullet   \r\n"
      "  an indented continuation\n"
      "\tanother one\n"
      "_an aside_\n"
      "\n"
      "- abc\n"
      "* xyz\n"
      "* wxyz\n"
      "- - ab\n"
      "stray words\n";
  // The limit is on the key: "* wxyz" has 4 bytes and passes, "* xyz" has 3 and is listed, and "-
  // - ab" comes down to "ab" with 2. The listed lines keep their markers but lose the blanks and
  // the carriage return at the end.
  EXPECT_EQ(edit_ignored_lines(text),
            (std::vector<std::string>{"plain text after a bullet", "- abc", "* xyz", "- - ab", "stray words"}));
  // The parse joins that text line to the bullet above it: no Add of its own.
  EXPECT_EQ(edit_diff("", "## Notes\n- a long enough bullet\nplain text\n", {}, {}),
            (std::vector<PinOp>{Add{"Notes", "a long enough bullet plain text"}}));
}

TEST(EditDebugForm, NamesTheVariantAndItsFieldsInOrder) {
  // Quotes inside a text come out escaped, so the end of a field stays recognisable.
  EXPECT_EQ(debug_form(Add{"Notes", "say \"hi\""}), R"(Add { section: "Notes", text: "say \"hi\"" })");
  EXPECT_EQ(debug_form(Remove{"pin-1", "t"}), R"(Remove { id: "pin-1", text: "t" })");
  EXPECT_EQ(debug_form(Reject{"c1", "t"}), R"(Reject { chunk_id: "c1", text: "t" })");
  EXPECT_EQ(debug_form(Move{"pin-1", "t", "Decisions"}), R"(Move { id: "pin-1", text: "t", to_section: "Decisions" })");
}

// A memory database with one ordinary chunk, c1, which is not pinned and has a path without the
// "pinned:" prefix. Reject and unpin treat it as a chunk from a file.
class EditApply : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function only. Without this wrapper the
    // lines below would go on with a database that may not be there.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // The environment members of the fixture are constructed before SetUp runs and destroyed after
    // TearDown, so both resets happen while the test's settings are in force.
    memory::embeddings::reset_embeddings_for_testing();
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES "
         "('c1', 'memory/notes.md', 1, 1, 'server runs debian', 'h', 'm')");
  }
  void TearDown() override { memory::embeddings::reset_embeddings_for_testing(); }
  // No embedding runtime: pins are stored without a vector.
  orv::testing::ScopedEnv no_runtime_{"ORT_DYLIB_PATH", nullptr};
  orv::testing::ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  orv::testing::ScopedEnv backend_{"ORV_MEMORY_EXTRACTOR_BACKEND", nullptr};
  std::string pins() {
    // One line per database state, such as "pinned:notes=first fact@-", where "-" stands for a
    // global pin. The outer COALESCE turns the NULL that group_concat gives for no rows into an
    // empty text, and the sorted subquery makes the order independent of insertion.
    return one(*db_, "SELECT COALESCE(group_concat(path || '=' || text || '@' || COALESCE(project_id, '-'), ';'), '') "
                     "FROM (SELECT * FROM memory_chunks WHERE pinned = 1 ORDER BY path, text)");
  }
};

TEST_F(EditApply, CarriesOutEveryKindAndCountsIt) {
  // Both pins are made global, so the project seen on the moved one afterwards must come from the
  // apply.
  auto moved = pin_text(*db_, "Notes", "ships on fridays", std::nullopt);
  auto removed = pin_text(*db_, "Preferences", "likes green tea", std::nullopt);
  ASSERT_TRUE(moved && removed);
  const std::vector<PinOp> ops = {Add{"Decisions", "use sqlite everywhere"}, Remove{*removed, "likes green tea"},
                                  Reject{"c1", "server runs debian"}, Reject{"no-such-chunk", "x"},
                                  Move{*moved, "ships on fridays", "Decisions"}};
  auto counts = edit_apply(*db_, ops, std::string("proj-1"));
  ASSERT_TRUE(counts) << counts.error().chain();
  // Two rejections are counted although one of them names no existing chunk: the counts are of
  // operations carried out, not of rows changed.
  EXPECT_EQ(*counts, (EditCounts{.added = 1, .removed = 1, .rejected = 2, .moved = 1}));
  // The moved pin appears once, under its new path and with proj-1; the removed one is gone as a
  // row, not just unflagged.
  EXPECT_EQ(pins(), "pinned:decisions=ships on fridays@proj-1;pinned:decisions=use sqlite everywhere@proj-1");
  EXPECT_EQ(one(*db_, "SELECT invalid_class || '|' || (invalid_at IS NOT NULL) FROM memory_chunks WHERE id = 'c1'"),
            "rejected|1");
}

TEST_F(EditApply, StopsAtTheFirstFailureKeepingWhatWentBefore) {
  // The third operation fails because "ab" has 2 bytes and a pin needs 4. The valid Add after it
  // shows that the run ends there instead of skipping the bad entry.
  const std::vector<PinOp> ops = {Add{"Notes", "first fact"}, Reject{"c1", "server runs debian"},
                                  Add{"Notes", "ab"}, Add{"Notes", "never reached"}};
  auto counts = edit_apply(*db_, ops, std::nullopt);
  ASSERT_FALSE(counts);
  // The error of a pin is passed on without added context, so the chain is this one message.
  EXPECT_EQ(counts.error().chain(), "pin text too short");
  EXPECT_EQ(pins(), "pinned:notes=first fact@-");
  EXPECT_EQ(one(*db_, "SELECT invalid_class FROM memory_chunks WHERE id = 'c1'"), "rejected");
}

TEST_F(EditApply, AFailedUnpinReadsUnpin) {
  // The trigger blocks updates and nothing else. It works here because c1 has no "pinned:" path,
  // so unpinning it is an UPDATE; a free-text pin would be deleted and never fire it.
  exec(*db_,
       "CREATE TRIGGER hold_pins BEFORE UPDATE ON memory_chunks BEGIN SELECT RAISE(ABORT, 'held'); END");
  auto counts = edit_apply(*db_, std::vector<PinOp>{Remove{"c1", "t"}}, std::nullopt);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().message(), "unpin");
}

}  // namespace
}  // namespace orv::memory::render
