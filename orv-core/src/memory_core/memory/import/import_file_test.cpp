// The import-file writer on a real memory.db and workspace folder, and the
// text rules importers share.
#include "memory/import/import_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "db/database.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory::import {
namespace {
namespace fs = std::filesystem;

using orv::testing::one;
using orv::testing::read_file;
using orv::testing::texts;

// Pins the text rules with tables of inputs and expected results, and the writer with a real
// database and folders in a temporary directory. The fixture puts the workspace one level below
// that directory, so a test can set up files and folders outside it and see whether a write
// reaches them. Writer tests go through the fixture's `write`, then look at the answer, the disk
// and the rows, since a refusal has to leave both disk and rows untouched.
TEST(ImportText, FactBullet) {
  EXPECT_EQ(fact_bullet(ImportSource::Letta, std::nullopt, "  likes tea \n"), "- scope:import:letta | likes tea");
  EXPECT_EQ(fact_bullet(ImportSource::Letta, std::nullopt, "- - likes tea"), "- scope:import:letta | likes tea");
  EXPECT_EQ(fact_bullet(ImportSource::Letta, std::nullopt, " - -  likes tea"), "- scope:import:letta | likes tea");
  EXPECT_EQ(fact_bullet(ImportSource::Letta, std::nullopt, "-likes tea"), "- scope:import:letta | -likes tea");
  EXPECT_EQ(fact_bullet(ImportSource::Claude, "q3---budget", "Budget is fixed"),
            "- scope:import:claude project:q3---budget | Budget is fixed");
}

TEST(ImportText, GeneratedTextIsKnownByItsFirst600Characters) {
  // 584 characters plus the marker's 16 make exactly 600. In bytes the accents alone are 1168, so
  // a limit counted in bytes would miss the marker and fail the test.
  const std::string accents = [] {
    std::string s;
    for (int i = 0; i < 584; ++i) s += "é";  // two bytes each
    return s;
  }();
  const struct {
    std::string text;
    bool generated;
  } cases[] = {
      {"---\nnode_type: memory\n---\n", true},
      {"x originSessionId: 1", true},
      {"<!-- rendered by orv-core memory_render -->", true},
      {"Node_Type: memory", false},
      {"originsessionid:", false},
      {"plain notes", false},
      // The marker's 16 characters end on the 600th character, or one past it.
      {accents + "originSessionId:", true},
      {accents + "x" + "originSessionId:", false},
      {std::string(584, 'a') + "originSessionId:", true},
      {std::string(585, 'a') + "originSessionId:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_generated_text(c.text), c.generated) << c.text.substr(0, 40);
}

// The offset rows show the direction of the shift: 00:30 at -01:30 is 02:00 in UTC. In the last
// row the "é" fills bytes 18 and 19, so a cut after 19 bytes would keep half of it. The row of
// "T"s shows that the rule looks at length and the 11th byte only, and blanks every "T" it keeps.
TEST(ImportText, NormalizeTimestamp) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01 08:00:00"},
      {" 2024-03-01T00:30:00-01:30 ", "2024-03-01 02:00:00"},
      {"2024-03-01T10:00:00.123456Z", "2024-03-01 10:00:00"},
      {"2024-03-01T10:00:00.123", "2024-03-01 10:00:00"},  // no zone: clock reading kept, fraction lost
      {"2024-03-01T10:00:00", "2024-03-01 10:00:00"},
      {"2024-03-01T10:00:0", "2024-03-01T10:00:0"},  // 18 bytes
      {"yesterday", "yesterday"},
      {"  2024-03-01 ", "2024-03-01"},
      {" \t ", ""},
      {"", ""},
      {"2024-03-01TTTTTTTTTTTT", "2024-03-01         "},
      {"2024-03-01T10:00:0é", "2024-03-01T10:00:0é"},  // the cut would split the "é"
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_timestamp(c.in), c.out) << c.in;
}

// Leading and doubled separators vanish, so an absolute name lands below the import folder and is
// no error. A ".." is refused even where it would stay inside, as in "a/../x.md".
TEST(ImportText, RelativePathStaysInTheImportFolder) {
  const struct {
    const char* name;
    const char* rel;  // nullptr: refused
  } cases[] = {
      {"/etc/x.md", "memory/imports/claude/etc/x.md"},
      {"///x.md", "memory/imports/claude/x.md"},
      {"a\\b.md", "memory/imports/claude/a/b.md"},
      {"./a//./b.md", "memory/imports/claude/a/b.md"},
      {"a..b/c..md", "memory/imports/claude/a..b/c..md"},
      {"../../x.md", nullptr},
      {"..\\x.md", nullptr},
      {"a/../x.md", nullptr},
      {"a/..", nullptr},
      {"C:\\x.md", nullptr},
      {"c:/x.md", nullptr},
      {"", nullptr},
      {"/./", nullptr},
  };
  for (const auto& c : cases) {
    auto rel = import_relative_path(ImportSource::Claude, c.name);
    if (c.rel) {
      // Compares the whole result, so an unexpected refusal fails here too and is never
      // dereferenced.
      EXPECT_EQ(rel, std::string(c.rel)) << c.name;
    } else {
      ASSERT_FALSE(rel) << c.name;
      EXPECT_EQ(rel.error().message(), "unsafe import file name '" + std::string(c.name) + "' — nothing written");
      EXPECT_TRUE(is_unsafe_import_name(rel.error()));
    }
  }
}

// "@" and "[" are the ASCII neighbours of "A" and "Z", which catches a range that is off by one.
TEST(ImportText, DriveComponents) {
  const std::pair<const char*, bool> cases[] = {
      {"C:", true}, {"c:x.md", true}, {"Z:", true}, {"C", false}, {"1:", false},
      {":x", false}, {"ab:", false}, {"", false}, {"@:", false}, {"[:", false},
  };
  for (const auto& [part, want] : cases) EXPECT_EQ(is_drive(part), want) << part;
}

TEST(ImportFileTimes, SetAndReadToTheNanosecondThroughLinks) {
  orv::testing::TempDir dir;
  const fs::path file = dir.write("a.md", "x");
  fs::create_symlink(file, dir.path() / "link.md");
  // Builds only where the system clock counts nanoseconds, as a coarser one would need a cast; the
  // equalities below rest on that.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) +
                                                        std::chrono::nanoseconds(123456789));
  set_modified_time(dir.path() / "link.md", at);  // the link's target is set
  EXPECT_EQ(modified_time(file), at);
  EXPECT_EQ(modified_time(dir.path() / "link.md"), at);

  // Before the epoch: the second below and a positive fraction.
  const auto before = std::chrono::system_clock::time_point(-std::chrono::milliseconds(1500));
  // -1500 ms has to be stored as second -2 plus 500000000 ns. Were the call refused, the setter
  // would stay silent and the file would keep `at`, which the next line would notice.
  set_modified_time(file, before);
  EXPECT_EQ(modified_time(file), before);

  EXPECT_EQ(modified_time(dir.path() / "missing.md"), std::nullopt);
  set_modified_time(dir.path() / "missing.md", at);  // ignored, nothing made
  EXPECT_FALSE(fs::exists(dir.path() / "missing.md"));
}


// Gives each test a fresh workspace and a writer bound to the Letta kind. The embedder stands in
// for the process's models, so no test here depends on them.
class ImportFileTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base only returns from the base; the wrapper stops this setup too,
    // before it uses what the base should have made.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    root_ = dir_.path() / "ws";
    fs::create_directories(root_);
  }
  Result<std::uint64_t> write(std::string_view name, std::string_view content, bool dry_run = false,
                              std::optional<std::chrono::system_clock::time_point> modified = std::nullopt) {
    return write_import_file(*db_, root_, ImportSource::Letta, name, content, dry_run, modified, seams_);
  }
  std::vector<std::string> chunk_paths() {
    return texts(*db_, "SELECT DISTINCT path FROM memory_chunks ORDER BY path");
  }
  sync::Embedder embedder_ = orv::testing::no_vector_embedder();
  // Points at the member above, which therefore has to be declared first and live as long as the
  // fixture.
  ImportWriteSeams seams_{&embedder_};
  fs::path root_;
};

constexpr const char* kFacts = "# Facts\n\n- scope:import:letta | likes green tea\n- scope:import:letta | owns a bike\n";

// "/etc/x.md" and "etc/x.md" name the same file, so the second write meets unchanged content and
// takes the branch that counts with the chunker instead of the indexer.
TEST_F(ImportFileTest, WritesIndexesAndRewritesInPlace) {
  auto n = write("/etc/x.md", kFacts);
  ASSERT_TRUE(n) << n.error().chain();
  EXPECT_GT(*n, 0u);
  const fs::path file = root_ / "memory/imports/letta/etc/x.md";
  EXPECT_EQ(read_file(file), kFacts);
  EXPECT_EQ(chunk_paths(), (std::vector<std::string>{"memory/imports/letta/etc/x.md"}));
  // Each chunk takes its scope from the bullet's "scope:import:letta", so the scoped count must
  // equal the writer's answer.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE scope = 'import:letta'"), std::to_string(*n));

  // The same content again: the same count, though nothing needs writing.
  EXPECT_EQ(write("etc/x.md", kFacts), *n);
  // New content replaces the old file and its chunks.
  ASSERT_TRUE(write("etc/x.md", "- scope:import:letta | only this\n"));
  EXPECT_EQ(read_file(file), "- scope:import:letta | only this\n");
  // One row left proves that the old chunks went with the old text; the bullet's prefix is not
  // part of the stored text.
  EXPECT_EQ(texts(*db_, "SELECT text FROM memory_chunks"), (std::vector<std::string>{"only this"}));
}

// The dry run goes first, while disk and tables are empty, so that anything it made would show.
// The real run then has to give the same number.
TEST_F(ImportFileTest, DryRunCountsWhatARealRunIndexesAndTouchesNothing) {
  auto dry = write("x.md", kFacts, true);
  ASSERT_TRUE(dry);
  EXPECT_FALSE(fs::exists(root_ / "memory"));
  // Neither count can be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(one(*db_, "SELECT (SELECT COUNT(*) FROM memory_chunks) + (SELECT COUNT(*) FROM memory_files)"), "0");
  EXPECT_EQ(write("x.md", kFacts), *dry);
}

TEST_F(ImportFileTest, OwnOutputIsNotWritten) {
  EXPECT_EQ(write("x.md", "---\noriginSessionId: abc\n---\n- likes tea\n"), 0u);
  EXPECT_EQ(write("x.md", "- likes tea\n", true, std::nullopt), write("y.md", "- likes tea\n", true));
  // Generated text answers 0 in a dry run as well, because that test precedes the dry-run branch.
  EXPECT_EQ(write("x.md", "node_type: memory", true), 0u);
  EXPECT_FALSE(fs::exists(root_ / "memory"));
  EXPECT_TRUE(chunk_paths().empty());
}

// "out" is a link inside the import folder that leads outside, so its names pass the text rule and
// only the resolved check can refuse them.
TEST_F(ImportFileTest, UnsafeNamesAndLinksOutWriteNothing) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(root_ / "memory/imports/letta");
  fs::create_directory_symlink(outside, root_ / "memory/imports/letta/out");

  for (const char* name : {"../../x.md", "..\\x.md", "out/x.md", "out/deeper/x.md", "C:/x.md"}) {
    auto n = write(name, kFacts);
    ASSERT_FALSE(n) << name;
    EXPECT_EQ(n.error().message(), "unsafe import file name '" + std::string(name) + "' — nothing written");
    EXPECT_TRUE(is_unsafe_import_name(n.error()));
  }
  // "out/deeper/x.md" is the telling case: had the folders been made before the first check,
  // "deeper" would now exist here.
  EXPECT_TRUE(fs::is_empty(outside));
  // The places where the climbing names could land if they were joined to the import folder or to
  // a folder above it.
  EXPECT_FALSE(fs::exists(root_ / "x.md"));
  EXPECT_FALSE(fs::exists(root_ / "memory/x.md"));
  EXPECT_FALSE(fs::exists(root_ / "memory/imports/x.md"));
  EXPECT_TRUE(chunk_paths().empty());
}

// The link sits above the kind's folder, so parent and folder resolve to the same place elsewhere
// and the write is allowed.
TEST_F(ImportFileTest, LinksAtOrAboveTheImportFolderAreThePersonsLayout) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(root_ / "memory");
  fs::create_directory_symlink(elsewhere, root_ / "memory/imports");
  ASSERT_TRUE(write("a/x.md", kFacts));
  EXPECT_EQ(read_file(elsewhere / "letta/a/x.md"), kFacts);
}

// The parent lies inside the folder, so the check passes; what protects the linked file is that
// the atomic writer replaces the link itself.
TEST_F(ImportFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const fs::path victim = dir_.path() / "victim.txt";
  dir_.write("victim.txt", "keep me");
  fs::create_directories(root_ / "memory/imports/letta");
  fs::create_symlink(victim, root_ / "memory/imports/letta/x.md");
  ASSERT_TRUE(write("x.md", kFacts));
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(root_ / "memory/imports/letta/x.md"));
  EXPECT_EQ(read_file(root_ / "memory/imports/letta/x.md"), kFacts);
}

// The time is read after the whole call, so it must also outlast the indexing that follows it.
TEST_F(ImportFileTest, KeepsTheSourcesAge) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  ASSERT_TRUE(write("x.md", kFacts, false, at));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "memory/imports/letta/x.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
}

// A regular file named "a" blocks the folder. The message holds the context alone, and the error
// must not pass for an unsafe name.
TEST_F(ImportFileTest, AFolderThatCannotBeMadeIsNamed) {
  dir_.write("ws/memory/imports/letta/a", "a file where a folder must go");
  auto n = write("a/x.md", kFacts);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "create import dir " + (root_ / "memory/imports/letta/a").string());
  EXPECT_FALSE(is_unsafe_import_name(n.error()));
}

TEST_F(ImportFileTest, ExactRepeatsOfStoredFactsAreAbsorbed) {
  dir_.write("ws/memory/notes.md", "likes green tea\n");
  // Indexed before the import, so that the fact is already live when its repeat arrives.
  ASSERT_TRUE(sync::index_path(*db_, root_, "memory/notes.md", embedder_));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(write("x.md", "- scope:import:letta | likes green tea\n- scope:import:letta | owns a bike\n"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[import] memory/imports/letta/x.md: absorbed 1 exact duplicate(s)\n"), std::string::npos) << err;
  // The absorbed chunk is marked and its row kept; "owns a bike" has no twin and stays unmarked.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_chunks WHERE invalid_class IS NOT NULL"), "1");
}

}  // namespace
}  // namespace orv::memory::import
