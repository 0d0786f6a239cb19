// The principal store on a real memory.db and workspace folder: which ids
// and sources may be written, stable file names, the layout of
// `sources.json`, and writing and removing one source file.
#include "memory/import/principal_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/memory_db.h"
#include "support/principal_store_fixture.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::memory::import::principal {
namespace {
namespace fs = std::filesystem;
using namespace principal::testing;

// Pins the accepted ids, error texts, file names and index layout to exact values, then runs
// writes and removals against a workspace folder and a database. The plain tests call the pure
// helpers. The fixture tests use its database, root folder and seams, and compare what a call
// answers with the file on disk, the chunk rows and the index. Several expected names and texts
// are spelled out by hand, so a change in hashing or formatting shows up as a failure.
TEST(PrincipalStore, PrincipalFolders) {
  EXPECT_EQ(principal_label(kMemberId), kMemberFolder);
  EXPECT_EQ(principal_label(kBrandId), kBrandFolder);
  // Each id fails in its own way: two other kinds of principal, a leading space, a suffix that
  // only begins like ":brand", and a member id with 4 hex digits instead of 24.
  for (const std::string& id :
       {std::string("principal:self:x"), std::string("principal:circle:c"), " " + kMemberId,
        std::string("principal:hub:acme:brand2"), std::string("principal:member:acme:m_0123")}) {
    EXPECT_FALSE(principal_label(id)) << id;
    EXPECT_FALSE(writable_principal(id)) << id;
  }
  // Equality covers every field, so this also checks that the id rebuilt from the parts matches.
  EXPECT_EQ(writable_principal(kMemberId), WritablePrincipal::member_of("acme", kMember));
  EXPECT_EQ(writable_principal(kBrandId)->kind, WritablePrincipal::Kind::BrandHub);
}

TEST(PrincipalStore, SourceChecks) {
  const std::string kinds = " must be seed:<…>, turn:<…> or knowledge:<…>";
  const auto one_line = [](std::string_view kind) {
    return " must name something after " + std::string(kind) + ": (one line, at most 300 bytes)";
  };
  // "seed:" is 5 bytes, so 295 more make exactly 300; the case with one more "x" has 301 and is
  // refused.
  const std::string at_limit = "seed:" + std::string(295, 'x');
  // Each pair is a source and its error message, empty if it is accepted. The literals with \x85
  // are split before the "b" because "b" is a hex digit and would otherwise be read as part of the
  // escape. C2 85 is U+0085, a control character beyond ASCII.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"seed:alpha", ""},
      {"turn:2024-05-01 lunch", ""},
      {"knowledge:menu.pdf", ""},
      {at_limit, ""},
      {"seed", "source \"seed\"" + kinds},
      {"note:x", "source \"note:x\"" + kinds},
      {"Seed:x", "source \"Seed:x\"" + kinds},
      {"seed:", "source \"seed:\"" + one_line("seed")},
      {"turn:   ", "source \"turn:   \"" + one_line("turn")},
      {at_limit + "x", "source \"" + at_limit + "x\"" + one_line("seed")},
      {"seed:a\tb", "source \"seed:a\\tb\"" + one_line("seed")},
      {"knowledge:a\xC2\x85"
       "b",
       "source \"knowledge:a\xC2\x85"
       "b\"" +
           one_line("knowledge")},
  };
  for (const auto& [source, want] : cases) {
    auto got = validate_source(source);
    EXPECT_EQ(got ? std::string() : got.error().message(), want) << source;
  }
}

TEST(PrincipalStore, FileNamesAndHeader) {
  // Pinned: the same source gives the same name on every run and install.
  EXPECT_EQ(source_file_name("seed:alpha"), "seed-885a7cc1aeb2ecd8.md");
  // One changed letter gives an unrelated name.
  EXPECT_EQ(source_file_name("seed:alphb"), "seed-46385f258fc8ddf6.md");
  EXPECT_EQ(source_file_name("knowledge:menu.pdf"), "knowledge-f967cdc209ff78d2.md");
  // Naming does not validate: a source without a colon serves whole as its own kind.
  EXPECT_EQ(source_file_name("x"), "x-2d711642b726b044.md");
  EXPECT_EQ(import_header(kMemberId, "seed:alpha"),
            "## Imported memory (member:acme:" + kMember + ", seed, import:hub)\n\n");
  // Only the first colon ends the kind, so the one in "a:b" belongs to the name.
  EXPECT_EQ(import_header(kBrandId, "knowledge:a:b"),
            "## Imported memory (hub:acme:brand, knowledge, import:hub)\n\n");
}

TEST_F(PrincipalStoreTest, WriteIndexesUnderThePrincipalAndRemoveUndoesIt) {
  const std::string rel = kMemberFolder + "/seed-885a7cc1aeb2ecd8.md";
  const std::string text = import_header(kMemberId, "seed:alpha") + "- likes green tea\n";
  auto n =
      write_source_file(*db_, root_, kMemberId, "seed:alpha", text, std::nullopt, false, seams_);
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_GE(*n, 1u);
  EXPECT_EQ(file(rel), text);
  // The answered number has to equal the rows that carry this path, principal and scope together,
  // not just rows for the path.
  EXPECT_EQ(
      count("path = '" + rel + "' AND principal_id = '" + kMemberId + "' AND scope = 'import:hub'"),
      std::to_string(*n));
  // An entry without a hash has no hash key at all, and the file ends without a newline.
  EXPECT_EQ(file(kMemberFolder + "/sources.json"),
            "{\n  \"principal\": \"" + kMemberId +
                "\",\n  \"sources\": {\n    \"seed:alpha\": {\n      \"file\": "
                "\"seed-885a7cc1aeb2ecd8.md\"\n    }\n  }\n}");

  // A second source keeps the first entry; a hash goes into its entry.
  ASSERT_TRUE(write_source_file(*db_, root_, kMemberId, "turn:1", "- owns a bike\n",
                                std::string(64, 'b'), false, seams_));
  auto listed = load_sources(root_, kMemberId);
  ASSERT_TRUE(listed) << listed.error().chain();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at("turn:1").hash, std::string(64, 'b'));
  EXPECT_FALSE(listed->at("seed:alpha").hash);
  // Its chunks are already in the database, so this shows that chunk rows alone do not count as
  // embedded.
  EXPECT_TRUE(source_is_embedded(*db_, kMemberId, "seed:alpha") == false);

  auto removed = remove_source(*db_, root_, kMemberId, "seed:alpha", seams_);
  ASSERT_TRUE(removed) << removed.error().chain();
  // The removal reports the same number of chunks that the write answered.
  EXPECT_EQ(*removed, *n);
  EXPECT_FALSE(exists(rel));
  EXPECT_EQ(count("path = '" + rel + "'"), "0");
  // Read again from disk, because the earlier map is a copy that the removal does not change.
  listed = load_sources(root_, kMemberId);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->contains("turn:1"));
}

// A removal runs the full write path even with nothing to remove, so it answers 0 and leaves an
// index with an empty sources object.
TEST_F(PrincipalStoreTest, RemovingWhatNeverExistedStillWritesTheIndex) {
  auto removed = remove_source(*db_, root_, kBrandId, "seed:none", seams_);
  ASSERT_TRUE(removed) << removed.error().chain();
  EXPECT_EQ(*removed, 0);
  EXPECT_EQ(file(kBrandFolder + "/sources.json"),
            "{\n  \"principal\": \"principal:hub:acme:brand\",\n  \"sources\": {}\n}");
}

TEST_F(PrincipalStoreTest, RefusalsTouchNothing) {
  for (const std::string& id :
       {std::string("principal:self:me"), std::string("principal:circle:fam")}) {
    auto got = write_source_file(*db_, root_, id, "seed:a", "- x\n", std::nullopt, false, seams_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "\"" + id + "\" is not a hub principal");
    auto loaded = load_sources(root_, id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "\"" + id + "\" is not a hub principal");
  }
  auto bad = write_knowledge_file(*db_, root_, "acme", "", "text", "h", seams_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().message(),
      "source \"knowledge:\" must name something after knowledge: (one line, at most 300 bytes)");
  // Taking the lock would have created folders below "memory", so their absence shows that both
  // refusals came before it.
  EXPECT_FALSE(exists("memory"));
}

TEST_F(PrincipalStoreTest, UnreadableIndexStopsEveryWrite) {
  fs::create_directories(root_ / kBrandFolder);
  {
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the write is tried. It is valid JSON, but its entry has no file field.
    std::ofstream(root_ / kBrandFolder / "sources.json")
        << R"({"principal":"x","sources":{"seed:a":{}}})";
  }
  const std::string rel = kBrandFolder + "/" + source_file_name("seed:b");
  auto got =
      write_source_file(*db_, root_, kBrandId, "seed:b", "- x\n", std::nullopt, false, seams_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with(
      util::path_text(root_ / kBrandFolder / "sources.json") + " unreadable: missing field `file`"))
      << got.error().message();
  EXPECT_FALSE(exists(rel));
  // The condition "1" holds for every row, so no chunk at all may have been stored.
  EXPECT_EQ(count("1"), "0");
}

TEST_F(PrincipalStoreTest, KnowledgeFilesAreSanitisedAndHashed) {
  const std::string hash(64, 'c');
  auto n = write_knowledge_file(*db_, root_, "acme", "menu.pdf",
                                "\n  Soup <!-- hidden --> of the day\n\n", hash, seams_);
  ASSERT_TRUE(n) << n.error().chain();
  const std::string rel = kBrandFolder + "/knowledge-f967cdc209ff78d2.md";
  // Dropping the hidden comment leaves the spaces on both sides of it, hence the double space.
  // Outer blanks are trimmed and a single newline is put back.
  EXPECT_EQ(file(rel),
            "## Imported memory (hub:acme:brand, knowledge, import:hub)\n\nSoup  of the day\n");
  auto listed = load_sources(root_, kBrandId);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at("knowledge:menu.pdf"), (SourceEntry{"knowledge-f967cdc209ff78d2.md", hash}));

  // A text that sanitises to nothing removes the document.
  ASSERT_TRUE(
      write_knowledge_file(*db_, root_, "acme", "menu.pdf", " <!-- gone --> ", hash, seams_));
  EXPECT_FALSE(exists(rel));
  // The entry has to go along with the file, even though a hash was passed again.
  EXPECT_TRUE(load_sources(root_, kBrandId)->empty());
}

}  // namespace
}  // namespace orv::memory::import::principal
