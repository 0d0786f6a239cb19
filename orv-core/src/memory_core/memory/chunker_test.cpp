// The chunk parser: ids and hashes, markers, path rules, question keys, and
// the tag classes.
#include "memory/chunker.h"

#include <gtest/gtest.h>

#include <string>

#include "util/sha256.h"

namespace orv::memory::chunker {
namespace {

// Feeds single blocks through the chunk parser and checks the resulting fields, or that no chunk
// comes out. This helper wraps parse_chunks, checks that it appended at most one chunk and returns
// that chunk or nothing, so tests can compare fields directly. Larger rule sets are tables of
// inputs and expected fields, walked by a loop that names the failing row. marker_value,
// scope_from_path and tag_class are also called on their own.
std::optional<ParsedChunk> parse(std::string_view path, std::string_view block,
                                 std::uint32_t start = 1, std::uint32_t end = 1) {
  std::vector<ParsedChunk> out;
  parse_chunks(path, block, start, end, out);
  EXPECT_LE(out.size(), 1u);
  if (out.empty()) return std::nullopt;
  return out.front();
}

TEST(ChunkParser, IdIsPathLineAndDigestOfTheWholeBlock) {
  const auto a = parse("memory/a.md", "abc", 7, 9);
  ASSERT_TRUE(a);
  // The well-known SHA-256 digest of "abc", so the hash is checked against a value that does not
  // come from util::sha256_hex.
  EXPECT_EQ(a->hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(a->id, "memory/a.md:7:" + a->hash);
  EXPECT_EQ(a->path, "memory/a.md");
  EXPECT_EQ(a->start_line, 7u);
  EXPECT_EQ(a->end_line, 9u);
  EXPECT_EQ(a->text, "abc");
  EXPECT_EQ(a->scope, "web");

  // The same block on another line keeps its hash but gets a new id, because the id contains the
  // start line.
  const auto moved = parse("memory/a.md", "abc", 12, 12);
  EXPECT_EQ(moved->hash, a->hash);
  EXPECT_NE(moved->id, a->id);

  // Question lines and the heading are part of the hashed text.
  const auto with_q = parse("m.md", "# H\n\n- fact\n  Q: what is the fact?");
  EXPECT_EQ(with_q->hash, util::sha256_hex("# H\n\n- fact\n  Q: what is the fact?"));
  // The question line is gone and so is the blank line after the heading. take_question_lines
  // keeps blank lines, so it is strip_bullet_tags that drops that one.
  EXPECT_EQ(with_q->text, "# H\n- fact");
}

// Rows leave the fields they expect absent unwritten.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
TEST(ChunkParser, MarkersAreReadFromTheHeaderAndValidated) {
  // In a row, `{}` keeps the place of an absent field before a filled one. Limits are tested from
  // both sides where that matters: a scope of 80 bytes passes and 81 falls back to the path, 64
  // characters after "proj_" pass and 65 do not. The long ref is 2 + 199 = 201 bytes, one too
  // many.
  const struct {
    std::string path;
    std::string block;
    std::string scope;
    // Empty means the chunk must not have the field, so a marker that fails validation has to
    // leave nothing behind. `at` is given in its stored form, with a blank in place of the "T".
    std::optional<std::string> project, page, ref, principal, at, tag;
  } cases[] = {
      {"memory/2025-01-31.md", "- scope:work project:proj_7f3a | [DECISION] Use X", "work",
       "proj_7f3a", {}, {}, {}, {}, "DECISION"},
      {"MEMORY.md", "- scope:a:b-c_d | x", "a:b-c_d"},
      // Failing scopes fall back to the path.
      {"MEMORY.md", "- scope:work: | x", "web"},
      {"MEMORY.md", "- scope::work | x", "web"},
      {"MEMORY.md", "- scope:" + std::string(81, 'a') + " | x", "web"},
      {"MEMORY.md", "- scope:" + std::string(80, 'a') + " | x", std::string(80, 'a')},
      {"memory/imports/chatgpt/2024.md", "- scope:work: | x", "import:chatgpt"},
      {"scan:C:\\docs\\report.PDF", "- scope:bad! | x", "doc:body"},
      {"MEMORY.md", "- scope: work | x", "web"},  // blank after the colon: empty value
      {"MEMORY.md", "- x | scope:work", "web"},   // after the bar: not a marker
      {"MEMORY.md", "- scope:work,project:proj_1 | x", "work", "proj_1"},
      {"MEMORY.md", "- project:proj_ | x", "web"},
      {"MEMORY.md", "- project:proj_ABC | x", "web"},
      {"MEMORY.md", "- project:prj_abc | x", "web"},
      {"MEMORY.md", "- project:proj_" + std::string(64, 'a') + " | x", "web",
       "proj_" + std::string(64, 'a')},
      {"MEMORY.md", "- project:proj_" + std::string(65, 'a') + " | x", "web"},
      {"MEMORY.md", "- page:wiki.test/a/b | x", "web", {}, "wiki.test/a/b"},
      {"MEMORY.md", "- homepage:wiki.test | x", "web", {}, "wiki.test"},
      {"MEMORY.md", "- page:wiki.test//a | x", "web"},
      {"MEMORY.md", "- page:localhost/x | x", "web"},
      {"MEMORY.md", "- page:wi_ki.test/x | x", "web"},
      {"MEMORY.md", "- ref:gh:org/repo@v1.2_3 | x", "web", {}, {}, "gh:org/repo@v1.2_3"},
      {"MEMORY.md", "- ref:noseparator | x", "web"},
      {"MEMORY.md", "- ref:https://x.test | x", "web"},
      {"MEMORY.md", "- ref:a:" + std::string(199, 'b') + " | x", "web"},
      {"MEMORY.md", "- principal:user:alice | x", "web", {}, {}, {}, "principal:user:alice"},
      {"MEMORY.md", "- principal:User:alice | x", "web"},
      {"MEMORY.md", "- at:2025-01-31T09:30:00 | x", "web", {}, {}, {}, {}, "2025-01-31 09:30:00"},
      {"MEMORY.md", "- **at:2025-01-31T09:30:00 | x", "web", {}, {}, {}, {}, "2025-01-31 09:30:00"},
      // The first at: word decides, even when it fails.
      {"MEMORY.md", "- at:2025-01-31 at:2025-01-31T09:30:00 | x", "web"},
      {"MEMORY.md", "- at:2025-02-30T09:30:00 | x", "web"},
      {"MEMORY.md", "- at:2025-01-31T09:30:00Z | x", "web"},
      {"MEMORY.md", "- at:2025-01-31T24:00:00 | x", "web"},
      {"MEMORY.md", "- note\u00a0at:2025-01-31T09:30:00 | x", "web", {}, {}, {}, {},
       "2025-01-31 09:30:00"},
      {"MEMORY.md", "- x | at:2025-01-31T09:30:00", "web"},
  };
  for (const auto& c : cases) {
    // The rows share the checks below, so a failure is traced to its row by the path and block
    // printed here.
    SCOPED_TRACE(c.path + " / " + c.block);
    const auto chunk = parse(c.path, c.block);
    // Stops the test at a row without a chunk, as the lines below dereference it.
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->scope, c.scope);
    EXPECT_EQ(chunk->project_id, c.project);
    EXPECT_EQ(chunk->source_url, c.page);
    EXPECT_EQ(chunk->source_ref, c.ref);
    EXPECT_EQ(chunk->principal_id, c.principal);
    EXPECT_EQ(chunk->valid_at, c.at);
    EXPECT_EQ(chunk->chunk_tag, c.tag);
  }
}

TEST(ChunkParser, MarkerValueEndsAtBlankCommaOrBar) {
  EXPECT_EQ(marker_value("- scope:work project:p | x", "scope:"), "work");
  EXPECT_EQ(marker_value("- scope:a,b | x", "scope:"), "a");
  // A bar without blanks around it does not end the header, so here the value's own stop at "|" is
  // what counts.
  EXPECT_EQ(marker_value("- scope:a|b", "scope:"), "a");
  // U+2003 is a three-byte white-space character, so the value must end at it just as at a plain
  // blank.
  EXPECT_EQ(marker_value("- scope:a\u2003b", "scope:"), "a");
  // There is no " | " here: the whole block is header, and the value runs to its end.
  EXPECT_EQ(marker_value("- scope:tail", "scope:"), "tail");
  EXPECT_EQ(marker_value("- scope: | x", "scope:"), std::nullopt);
  EXPECT_EQ(marker_value("- x | scope:work", "scope:"), std::nullopt);
  EXPECT_EQ(marker_value("- nothing here", "scope:"), std::nullopt);
}

TEST(ChunkParser, PathsDecidePrincipalAndScope) {
  // "m_" and 24 lower-case hex digits, a form the principal check accepts. Two rows below vary it,
  // one with upper-case letters and one with 23 digits, and both must be refused.
  const std::string member = "m_0123456789abcdef01234567";
  const struct {
    std::string path;
    // False for the hub paths that give no valid principal, where the block is dropped whatever
    // its markers say.
    bool yields;
    // Empty in a row that yields a chunk means the path names no owner, so the block's markers
    // decide.
    std::optional<std::string> principal;
    // The scope the path implies. Rows without a path principal end up with the marker's scope
    // instead, so there this value is compared with scope_from_path.
    std::string scope;
  } cases[] = {
      {"memory/imports/hub/acme/brand/profile.md", true, "principal:hub:acme:brand", "import:hub"},
      {"memory/imports/hub/acme/member/" + member + "/notes.md", true,
       "principal:member:acme:" + member, "import:hub"},
      {"memory/imports/hub/a/brand/x.md", false},
      {"memory/imports/hub/acme/brand/x/y.md", false},
      {"memory/imports/hub/acme/brand/", false},
      {"memory/imports/hub/acme/member/m_0123456789ABCDEF01234567/n.md", false},
      {"memory/imports/hub/acme/member/m_0123456789abcdef0123456/n.md", false},
      {"memory/imports/circle/team-1/x.md", true, "principal:circle:team-1", "import:circle"},
      {"memory/imports/circle/notes.md", true, std::nullopt, "import:circle"},
      {"memory/imports/chatgpt/2024.md", true, std::nullopt, "import:chatgpt"},
      {"memory/imports/", true, std::nullopt, "web"},
      {"scan:/home/u/sheet.xlsx", true, std::nullopt, "doc:body"},
      {"scan:/home/u/notes.md", true, std::nullopt, "web"},
      {"scan:pdf", true, std::nullopt, "web"},  // no dot: the whole key is the extension
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each row gets the same block, whose scope, principal and project markers are all valid. Any
    // difference between the results therefore comes from the path.
    const auto chunk = parse(c.path, "- scope:work principal:user:bob project:proj_1 | fact");
    ASSERT_EQ(chunk.has_value(), c.yields);
    // A row that expects no chunk has passed by now and has no fields to compare.
    if (!chunk) continue;
    if (c.principal) {
      // Markers are not read under a principal path.
      EXPECT_EQ(chunk->principal_id, c.principal);
      EXPECT_EQ(chunk->scope, c.scope);
      // "proj_1" would pass validation, so its absence shows that the marker was skipped and not
      // refused.
      EXPECT_EQ(chunk->project_id, std::nullopt);
    } else {
      // This covers "memory/imports/circle/notes.md" too: "notes.md" is taken for the circle name,
      // fails as a principal id, and the marker is used.
      EXPECT_EQ(chunk->principal_id, "principal:user:bob");
      EXPECT_EQ(chunk->scope, "work");
      // The chunk's own scope came from the marker, so the path rule has to be checked by a direct
      // call.
      EXPECT_EQ(scope_from_path(c.path).value_or("web"), c.scope);
    }
  }
}

#pragma GCC diagnostic pop

TEST(ChunkParser, IndentedQuestionLinesBecomeKeys) {
  // The limits are 3 and 200 bytes: "ab" and 201 characters stay in the text, "abc" and 200
  // characters become keys. In the row with carriage returns, the keys are trimmed and the line
  // break left at the end is gone from the text.
  const struct {
    std::string block;
    std::vector<std::string> keys;
    std::string text;
  } cases[] = {
      {"- staging\n  Q: what is the staging host?", {"what is the staging host?"}, "- staging"},
      {"- a\r\n\tQ:  two  \r\n  Q: three?\r\n", {"two", "three?"}, "- a"},
      {"- a\nQ: not indented", {}, "- a\nQ: not indented"},
      {"- a\n  Q: ab", {}, "- a\n  Q: ab"},
      {"- a\n  Q: abc", {"abc"}, "- a"},
      {"- a\n  Q: " + std::string(200, 'q'), {std::string(200, 'q')}, "- a"},
      {"- a\n  Q: " + std::string(201, 'q'), {}, "- a\n  Q: " + std::string(201, 'q')},
      {"- a\n  Q:no blank", {}, "- a\n  Q:no blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    const auto chunk = parse("MEMORY.md", c.block);
    ASSERT_TRUE(chunk);
    // Compares order as well, so keys must appear as they stand in the block.
    EXPECT_EQ(chunk->question_keys, c.keys);
    EXPECT_EQ(chunk->text, c.text);
  }
}

TEST(ChunkParser, BlankTextYieldsNoChunk) {
  // In the first block both lines become keys, which leaves blank text, so the keys are dropped
  // with the chunk. The other two are blank from the start.
  for (const std::string block : {"  Q: only a question?\n  Q: and another?", "", " \n\t"}) {
    EXPECT_FALSE(parse("MEMORY.md", block)) << block;
  }
}

TEST(ChunkParser, PlainTextDropsMarkersAndTag) {
  const auto chunk =
      parse("memory/2025-01-31.md", "- scope:work at:2025-01-31T09:30:00 | [BUG] Login fails");
  ASSERT_TRUE(chunk);
  // The bullet's dash goes together with the header here, whereas a bullet without markers, such
  // as "- staging" above, keeps it.
  EXPECT_EQ(chunk->text, "Login fails");
  // The stored tag is the canonical one: leading_tag turns "BUG" into "ISSUE".
  EXPECT_EQ(chunk->chunk_tag, "ISSUE");
}

TEST(TagClass, SortsTagsExactly) {
  // The Other rows show that nothing is normalised: lower or mixed case, a trailing blank and the
  // alias "BUG" all miss, and so does an empty tag.
  const struct {
    std::string tag;
    TagClass cls;
  } cases[] = {
      {"PREF", TagClass::Fact},       {"GOTCHA", TagClass::Fact},   {"PATTERN", TagClass::Fact},
      {"EXAMPLE", TagClass::Fact},    {"IDENTITY", TagClass::Fact}, {"DECISION", TagClass::Fact},
      {"DEAD_END", TagClass::Fact},   {"RESEARCH", TagClass::Fact}, {"DEPENDENCY", TagClass::Fact},
      {"DONE", TagClass::WorkLog},    {"ISSUE", TagClass::WorkLog}, {"METRIC", TagClass::WorkLog},
      {"DIGEST", TagClass::WorkLog},  {"PLANNED", TagClass::WorkLog},
      {"pref", TagClass::Other},      {"Done", TagClass::Other},    {"BUG", TagClass::Other},
      {"", TagClass::Other},          {"DONE ", TagClass::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_class(c.tag), c.cls) << c.tag;
}

}  // namespace
}  // namespace orv::memory::chunker
