// The member profile read from real import folders, the principal commands'
// failure answer, and the member deletion's watermark pattern.
#include "cli/mem/principals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "memory/import/principal_records.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using memory::import::principal::PrincipalFactRow;

// The fact tests build a member's import folder on disk and read it back through principal_facts,
// so line parsing, order, repeats and the fact limit are checked against real files. The fixture's
// source() writes one file, sets its age and rewrites the index; facts() then reads the whole
// folder. The other tests cover refused principals, the JSON failure line and principal_delete on
// a memory database. The two constants below hold the same hub and member id, so they have to
// change together.
const std::string kMemberId = "principal:member:acme:m_0123456789abcdef01234567";
const std::string kFolder = "memory/imports/hub/acme/member/m_0123456789abcdef01234567";

// The entries gathered here live as long as one test, since gtest builds a new fixture object for
// each.
class PrincipalFacts : public ::testing::Test {
 protected:
  // One source: its entry in sources.json and, unless `text` is none, its
  // file in the member's folder, `age` seconds younger than the oldest.
  void source(const std::string& name, const std::string& file, std::optional<std::string> text, int age = 0) {
    // Without a text only the index entry is made, which lets a test name a file that is missing
    // or that it laid down itself.
    if (text) {
      const fs::path path = dir_.write(fs::path(kFolder) / file, *text);
      // The time is set after the write, which would otherwise reset it. An age of 900 dates the
      // file 100 seconds back and an age of 100 dates it 900 back, so a larger age means a newer
      // file; ages stay below 1000 to keep the times in the past.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(1000 - age));
    }
    entries_.push_back(fmt::format(R"({}: {{"file": {}}})", quoted(name), quoted(file)));
    // The index is written anew with all entries so far, so it is complete JSON after each call.
    dir_.write(fs::path(kFolder) / "sources.json",
               fmt::format(R"({{"principal": "{}", "sources": {{{}}}}})", kMemberId, fmt::join(entries_, ", ")));
  }
  // Dumping through the JSON library escapes the text, so a name holding a back slash reaches the
  // index as valid JSON.
  static std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }
  // A failed read is recorded as a test failure and gives an empty list, so the caller's
  // comparison still runs.
  std::vector<PrincipalFactRow> facts() {
    auto read = principal_facts(dir_.path(), kMemberId);
    EXPECT_TRUE(read) << read.error().chain();
    return read ? *read : std::vector<PrincipalFactRow>{};
  }
  // The end is exclusive: ("old ", 0, 100) gives "old 0" to "old 99". The header line yields no
  // fact.
  static std::string bullets(const std::string& prefix, int from, int to) {
    std::string text = "## header\n\n";
    for (int i = from; i < to; ++i) text += fmt::format("- {}{}\n", prefix, i);
    return text;
  }

  orv::testing::TempDir dir_;
  std::vector<std::string> entries_;
};

TEST_F(PrincipalFacts, AMemberWithoutAnIndexHasNoFacts) {
  EXPECT_EQ(facts(), std::vector<PrincipalFactRow>{});
}

TEST_F(PrincipalFacts, BulletsAreTrimmedAndOnlyDashSpaceLinesWithTextCount) {
  // Two lines survive: "kept fact" loses its extra blanks and the carriage return, and "last"
  // counts without a line end. The others have no space after the dash, only white space after it,
  // or blanks before it.
  source("turn:a", "turn-a.md", "## h\n-no space\n-   \n- \t \n-  kept fact \r\n  - indented\n- last");
  EXPECT_EQ(facts(), (std::vector<PrincipalFactRow>{{"turn:a", "kept fact"}, {"turn:a", "last"}}));
}

TEST_F(PrincipalFacts, SeedSourcesLeadThenOldestFileFirstAndARepeatKeepsItsFirstSource) {
  // The seed file is the newest of the four (950) and still leads. "seeds:x" lacks the "seed:"
  // prefix, so it is sorted by age with the rest and comes next as the oldest (10). "likes tea" is
  // met in the seed source first, so the later copy in "turn:new" drops out.
  source("turn:new", "turn-new.md", "- newest\n- likes tea\n", 900);
  source("turn:old", "turn-old.md", "- oldest\n", 100);
  source("seed:profile", "seed-p.md", "- likes tea\n", 950);
  source("seeds:x", "seeds-x.md", "- no seed source\n", 10);
  EXPECT_EQ(facts(), (std::vector<PrincipalFactRow>{{"seed:profile", "likes tea"},
                                                    {"seeds:x", "no seed source"},
                                                    {"turn:old", "oldest"},
                                                    {"turn:new", "newest"}}));
}

TEST_F(PrincipalFacts, FilesThatAreNoPlainNameOrNoRegularFileContributeNothing) {
  // These files exist and hold a bullet each, so an absent fact shows that the name or the kind of
  // file was refused, not that there was nothing to read.
  dir_.write("memory/imports/hub/acme/member/outside.md", "- escaped by dots\n");
  dir_.write(fs::path(kFolder) / "sub" / "inner.md", "- in a sub folder\n");
  dir_.write(fs::path(kFolder) / "sub\\inner.md", "- a back slash in the name\n");
  dir_.write(fs::path(kFolder) / "x..y.md", "- two dots in a row\n");
  dir_.write(fs::path(kFolder) / "target.md", "- through a link\n");
  // The relative target resolves against the link's own folder. No source names target.md itself,
  // so its bullet could come back only through the link.
  fs::create_symlink("target.md", dir_.path() / kFolder / "link.md");
  source("turn:dots", "../outside.md", std::nullopt);
  source("turn:dots2", "x..y.md", std::nullopt);
  source("turn:slash", "sub/inner.md", std::nullopt);
  source("turn:back", "sub\\inner.md", std::nullopt);
  source("turn:link", "link.md", std::nullopt);
  source("turn:gone", "never-written.md", std::nullopt);
  source("turn:ok", "turn-ok.md", "- the one fact\n");
  EXPECT_EQ(facts(), (std::vector<PrincipalFactRow>{{"turn:ok", "the one fact"}}));
}

TEST_F(PrincipalFacts, PastThreeHundredTheSeedFactsStayWithTheNewestOthers) {
  source("seed:s", "seed-s.md", bullets("seed ", 0, 250), 0);
  source("turn:old", "turn-old.md", bullets("old ", 0, 100), 100);
  source("turn:new", "turn-new.md", bullets("new ", 0, 100), 200);
  // There are 250 seed facts and 200 others, which leaves 300 - 250 = 50 places. The others run
  // old 0 to 99, then new 0 to 99, and their last 50 are new 50 to new 99.
  const auto rows = facts();
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows[0].text, "seed 0");
  EXPECT_EQ(rows[249].text, "seed 249");
  EXPECT_EQ(rows[250].text, "new 50");
  EXPECT_EQ(rows[299].text, "new 99");
}

TEST_F(PrincipalFacts, ThreeHundredAndTwentySeedFactsKeepTheFirstThreeHundredAndNoOther) {
  source("seed:s", "seed-s.md", bullets("seed ", 0, 320), 0);
  source("turn:t", "turn-t.md", bullets("turn ", 0, 10), 500);
  // The seed facts alone pass the limit: seed 300 to 319 are cut from the end, and no place is
  // left for the turn facts although their file is newer.
  const auto rows = facts();
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows.front().text, "seed 0");
  EXPECT_EQ(rows.back().text, "seed 299");
}

TEST_F(PrincipalFacts, ExactlyThreeHundredFactsAreAllKept) {
  source("seed:s", "seed-s.md", bullets("seed ", 0, 100), 0);
  source("turn:t", "turn-t.md", bullets("turn ", 0, 200), 500);
  // 100 seed facts and 200 others meet the limit exactly. "turn 0" right after the seeds shows
  // that nothing was cut from the front of the others.
  const auto rows = facts();
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows[100].text, "turn 0");
}

TEST(PrincipalFactsRefusals, OnlyAMemberPrincipalIsListed) {
  orv::testing::TempDir dir;
  struct Case {
    std::string principal;
    std::string error;
  };
  // The brand is a valid principal of the wrong kind and gets the listing's own error; the other
  // two already fail the principal parse.
  const std::vector<Case> cases = {
      {"principal:hub:acme:brand",
       "principal-facts lists a member principal only (principal:member:<hub>:<m_\u2026>), not "
       "principal:hub:acme:brand"},
      {"self",
       "principal \"self\" is refused here: only principal:member:<hub>:<m_\u2026> and "
       "principal:hub:<hub>:brand may be written"},
      {"guest",
       "principal \"guest\" is refused here: only principal:member:<hub>:<m_\u2026> and "
       "principal:hub:<hub>:brand may be written"},
  };
  for (const Case& c : cases) {
    auto read = principal_facts(dir.path(), c.principal);
    // The assertion has to stop the test here, as there is no error to read from a successful
    // result.
    ASSERT_FALSE(read) << c.principal;
    EXPECT_EQ(read.error().chain(), c.error);
  }
}

TEST(PrincipalFailureLine, IsOneCompactLineWithTheWholeChain) {
  const Error error = Error("inner").context("outer");
  EXPECT_EQ(principal_failure_line(error), "{\"error\":\"outer: inner\",\"ok\":false}\n");
}

class PrincipalDelete : public orv::testing::MemoryDbTest {};

TEST_F(PrincipalDelete, TakesOnlyTheMembersOwnWatermarksEvenWithWildcardsInItsFolder) {
  // "_" of "m_…" would match any character if it were a wildcard.
  const std::string look_alike = "memory/imports/hub/acme/member/mX0123456789abcdef01234567/seed-x.md";
  // The first row lies in the member's folder and must go; the second differs from that folder's
  // name only by the "X" in place of the underscore and must stay.
  orv::testing::exec(*db_, fmt::format("INSERT INTO memory_files (path, content_hash) VALUES ('{}/seed-a.md', 'h'), "
                                       "('{}', 'h')",
                                       kFolder, look_alike));
  // This test puts no import folder on disk, and the deletion must succeed all the same.
  auto deleted = principal_delete(db_, dir_.path() / "ws", kMemberId);
  ASSERT_TRUE(deleted) << deleted.error().chain();
  EXPECT_EQ(orv::testing::texts(*db_, "SELECT path FROM memory_files"), std::vector<std::string>{look_alike});
}

TEST_F(PrincipalDelete, AFailedOpenIsTheAnswer) {
  // The failed result stands in for the database, so the call has to return its error before it
  // uses a handle.
  const Result<std::shared_ptr<db::Database>> opened = fail("open memory.db: disk gone");
  auto deleted = principal_delete(opened, dir_.path(), kMemberId);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().chain(), "open memory.db: disk gone");
}

}  // namespace
}  // namespace orv::cli::mem
