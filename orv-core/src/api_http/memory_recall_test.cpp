// The recall's as-of rules, principal filters and scope parser; the recall
// itself on real memory.db files through the keyword search.
#include "api_http/memory_recall.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::api_http::routes::memory {
namespace {

using orv::memory::SearchResult;
using orv::testing::exec;

// Every refusal ends in this text. The test puts "as_of " and the quoted input before it and
// compares the whole message, so a change of wording in the parser has to be made here too.
constexpr std::string_view kHint = ": use YYYY-MM-DD or YYYY-MM-DD HH:MM:SS (UTC)";

TEST(AsOf, ParsedOrRefused) {
  // A bare date is widened to its last second, so the whole day counts as reached, while a full
  // instant is kept to the second. White space around either form is dropped. 2024-02-29 passes
  // because 2024 is a leap year.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"2024-03-05", "2024-03-05 23:59:59"},
      {"  2024-03-05\n", "2024-03-05 23:59:59"},
      {"2024-02-29", "2024-02-29 23:59:59"},
      {" 2024-03-05 07:08:09 ", "2024-03-05 07:08:09"},
      {"2024-12-31 23:59:59", "2024-12-31 23:59:59"},
  };
  for (const auto& [in, want] : accepted) {
    auto got = parse_as_of(in);
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in;
  }
  // The second column is the input as the message quotes it: untrimmed, with inner quotes and the
  // newline escaped. 2023-02-29 has the right shape but is no day of the calendar, and 24:00:00 is
  // past the last hour.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"2024-03-05T07:08:09", "\"2024-03-05T07:08:09\""},
      {"2024-03-05 07:08:09.5", "\"2024-03-05 07:08:09.5\""},
      {"2024-03-05 07:08:09Z", "\"2024-03-05 07:08:09Z\""},
      {"2023-02-29", "\"2023-02-29\""},
      {"2024-13-01", "\"2024-13-01\""},
      {"2024-03-05 24:00:00", "\"2024-03-05 24:00:00\""},
      {"yesterday", "\"yesterday\""},
      {" say \"now\"\n", "\" say \\\"now\\\"\\n\""},
      {"", "\"\""},
  };
  for (const auto& [in, quoted] : refused) {
    auto got = parse_as_of(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().message(), "as_of " + quoted + std::string(kHint));
  }
}

TEST(AsOf, ValidityBoundsAfterNormalising) {
  // The "T" becomes a space, and a fraction and every trailing "Z" are cut, so stored bounds can
  // be compared with the instant as plain text. Unlike in parse_as_of, a bare date is not widened.
  EXPECT_EQ(normalize_instant("2024-03-05T23:59:59Z"), "2024-03-05 23:59:59");
  EXPECT_EQ(normalize_instant("2024-03-05T23:59:59.123ZZ"), "2024-03-05 23:59:59");
  EXPECT_EQ(normalize_instant("2024-03-05"), "2024-03-05");
  const std::string at = "2024-03-05 23:59:59";
  struct Case {
    std::optional<std::string> from, to;
    bool valid;
  };
  // The start is inclusive and the end exclusive: a start equal to the instant is valid, an end
  // equal to it is not. In the last row the end "2024-03-05" sorts before "2024-03-05 23:59:59",
  // so it has passed by then.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, true},
      {"2024-03-05T23:59:59Z", std::nullopt, true},
      {"2024-03-05 23:59:59", std::nullopt, true},
      {"2024-03-06 00:00:00", std::nullopt, false},
      // A bare date is a prefix of the instant, so it is the smaller.
      {"2024-03-05", std::nullopt, true},
      {std::nullopt, "2024-03-05T23:59:59Z", false},
      {std::nullopt, "2024-03-06", true},
      {"2024-01-01", "2024-03-05", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_at(c.from, c.to, at), c.valid) << c.from.value_or("-") << " .. " << c.to.value_or("-");
  }
}

TEST(SurfaceFromScope, Cases) {
  // Prefixes match exactly, letter case and closing colon included, and all that follows is the
  // surface, further colons too ("a:b:c"). A prefix with nothing after it gives no value rather
  // than an empty one.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"workbench:channel:slack", "slack"},
      {"workbench:surface:zed", "zed"},
      {"workbench:surface:a:b:c", "a:b:c"},
      {"workbench:surface:", std::nullopt},
      {"workbench:surfaces:zed", std::nullopt},
      {"workbench:integration:zed", std::nullopt},
      {"Workbench:surface:zed", std::nullopt},
      {"workbench:surface", std::nullopt},
      {"web", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [scope, want] : cases) EXPECT_EQ(surface_from_scope(scope), want) << scope;
}

// Builds hits that carry only an id and an owner. The owner is a plain pointer so that a row can
// pass nullptr for a hit without one.
std::vector<SearchResult> owned(std::initializer_list<std::pair<const char*, const char*>> rows) {
  std::vector<SearchResult> out;
  for (const auto& [id, owner] : rows) {
    SearchResult r;
    r.chunk_id = id;
    // A string must not be made from a null pointer, so an unowned hit keeps the default
    // principal_id.
    if (owner) r.principal_id = owner;
    out.push_back(std::move(r));
  }
  return out;
}

// Keeps the order of the hits, so the comparisons also check that a filter does not reorder them.
std::vector<std::string> ids(const std::vector<SearchResult>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.chunk_id);
  return out;
}

TEST(RetainPrincipal, SoftKeepsUnownedHardAndStrictDoNot) {
  // The filters edit their vector in place, so each one below works on its own copy of these four
  // hits.
  const auto hits = owned({{"a", "principal:me"}, {"b", nullptr}, {"c", "principal:other"}, {"d", "principal:me"}});
  auto soft = hits;
  retain_principal(soft, "principal:me", true);
  EXPECT_EQ(ids(soft), (std::vector<std::string>{"a", "b", "d"}));
  auto hard = hits;
  retain_principal(hard, "principal:me", false);
  EXPECT_EQ(ids(hard), (std::vector<std::string>{"a", "d"}));
  auto strict = hits;
  retain_principal_strict(strict, "principal:me");
  EXPECT_EQ(ids(strict), (std::vector<std::string>{"a", "d"}));
  // Byte for byte: no case folding, no trimming.
  auto folded = hits;
  retain_principal(folded, "Principal:me", false);
  EXPECT_TRUE(folded.empty());
}

class MemoryFile : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use db_ without checking
  // it.
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }
  // Declared before db_ and so destroyed after it: the handle goes before the folder that holds
  // its file.
  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(MemoryFile, StrictFilterReadsTheStoredPrincipal) {
  // Only id and principal_id differ between the rows; the other columns are filler.
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) VALUES "
       "('a', 'p', 't', 'h', 'm', 'principal:me'), ('b', 'p', 't', 'h', 'm', NULL),"
       "('c', 'p', 't', 'h', 'm', 'principal:other')");
  // What the hits claimed is overwritten by what the rows hold.
  auto hits = owned({{"c", "principal:me"}, {"b", "principal:me"}, {"a", nullptr}, {"gone", "principal:me"}});
  // "c" claims the right owner but its row names another, "b" has a NULL owner and "gone" has no
  // row, so all three go. "a" came without an owner and stays, with principal_id filled from its
  // row.
  filter_to_principal(*db_, hits, "principal:me");
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"a"}));
  EXPECT_EQ(hits[0].principal_id, "principal:me");

  std::vector<SearchResult> none;
  filter_to_principal(*db_, none, "principal:me");
  EXPECT_TRUE(none.empty());
}

TEST(StrictFilter, FailedReadDropsEveryHit) {
  orv::testing::TempDir dir;
  auto db = orv::testing::open_core(dir.path() / "empty.db");
  // Both hits claim the wanted principal, yet neither can be confirmed from this database. An
  // owner that cannot be read counts as no match, so the claim alone never keeps a hit.
  auto hits = owned({{"a", "principal:me"}, {"b", "principal:me"}});
  filter_to_principal(*db, hits, "principal:me");
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace orv::api_http::routes::memory
