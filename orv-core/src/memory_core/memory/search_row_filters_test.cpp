// The search command's row filters: which rows each keeps, and the order in
// which the command searches, filters, notes and cuts.
#include "memory/search_row_filters.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orv::memory {
namespace {

using nlohmann::json;

SearchRows rows_of(const char* array_text) {
  SearchRows rows;
  for (auto& v : json::parse(array_text)) rows.push_back(v);
  return rows;
}

TEST(SearchRowFilters, PrincipalFilterKeepsOnlyThatPrincipalsRowsInOrder) {
  const SearchRows all = rows_of(R"([
    {"principal_id": "principal:circle:7", "chunk_id": "c0", "score": 0.9},
    {"principal_id": null, "chunk_id": "c1"},
    {"chunk_id": "c2"},
    {"principal_id": "Principal:Circle:7"},
    [1, 2],
    {"principal_id": "principal:circle:7x"},
    {"principal_id": "principal:circle:7", "chunk_id": "c6", "score": 0.4},
    "principal:circle:7",
    {"principal_id": 7},
    {"principal_id": "principal:circle:"}
  ])");
  // Only rows 0 and 6 match. The others come close on purpose: different case, one character more,
  // one fewer, a number, a null, a missing key, and a bare string equal to the principal.
  SearchRows rows = all;
  keep_principal_rows(rows, "principal:circle:7");
  EXPECT_EQ(rows, (SearchRows{all[0], all[6]}));

  SearchRows unfilled = rows_of(R"([{"chunk_id": "a"}, {"chunk_id": "b", "principal_id": null}])");
  keep_principal_rows(unfilled, "principal:circle:7");
  EXPECT_TRUE(unfilled.empty()) << "a search that does not fill the principal leaves nothing";
}

TEST(SearchRowFilters, VaultFilterKeepsTextIdsTheSetHolds) {
  const SearchRows all = rows_of(R"([
    {"chunk_id": "c1", "score": 0.9}, {"chunk_id": 42}, {"chunk_id": "42"},
    {"chunk_id": "C1"}, {}, null, {"chunk_id": ["c1"]}, {"chunk_id": "c1", "score": 0.1}
  ])");
  struct Case {
    const char* what;
    VaultMembers members;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {"members by exact text", {"c1", "42"}, {0, 2, 7}},
      {"no members", {}, {}},
  };
  for (const Case& c : cases) {
    SearchRows rows = all;
    keep_vault_rows(rows, c.members);
    SearchRows want;
    for (auto i : c.kept) want.push_back(all[i]);
    // With c1 and 42 as members, rows 0, 2 and 7 stay: the number 42 is not the text "42", C1
    // differs in case, and both rows with c1 are kept because the filter does not remove
    // duplicates.
    EXPECT_EQ(rows, want) << c.what;
  }
}

// Rows "c0".."c{n-1}", best first; even ones belong to principal "p:a".
SearchRows ranked(std::size_t n) {
  SearchRows rows;
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(json{{"chunk_id", "c" + std::to_string(i)}, {"principal_id", i % 2 ? "p:b" : "p:a"}});
  return rows;
}

struct Filtered {
  Result<SearchRows> rows;
  std::vector<std::size_t> asked;
  std::vector<std::string> looked_up;
  std::vector<std::string> notes;
};

Filtered run(const RowFilterRequest& req, SearchRows found, Result<VaultMembers> members = VaultMembers{}) {
  // The rows are a placeholder until the call below. The lambdas hold this record by reference, so
  // it has to exist before the seams are built.
  Filtered r{SearchRows{}, {}, {}, {}};
  RowFilterSeams seams{
      [&](std::size_t n) -> Result<SearchRows> {
        r.asked.push_back(n);
        SearchRows out = found;
        // Returns at most as many rows as were asked for, so a test can tell a narrow search from
        // a wide one by its result.
        if (out.size() > n) out.resize(n);
        return out;
      },
      [&](std::string_view name) {
        r.looked_up.emplace_back(name);
        return members;
      },
      [&](std::string_view line) { r.notes.emplace_back(line); }};
  r.rows = search_rows_filtered(req, seams);
  return r;
}

std::vector<std::string> ids(const SearchRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at("chunk_id"));
  return out;
}

TEST(SearchRowFilters, PrincipalNoteIsWrittenOnceOnlyWhenRowsWent) {
  struct Case {
    std::size_t found;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {6, {"[mem-search] principal p:a: dropped 3 row(s) that were not that principal's"}},
      {1, {}},  // nothing removed
      {0, {}},  // nothing to remove
  };
  // Of six rows, c1, c3 and c5 belong to p:b, hence three dropped. The single row c0 is p:a's own,
  // so nothing goes and no note is written.
  for (const Case& c : cases) {
    Filtered r = run({8, "p:a", std::nullopt}, ranked(c.found));
    ASSERT_TRUE(r.rows);
    EXPECT_EQ(r.notes, c.notes) << c.found;
    // With a principal the search asks for the requested count only; it is not widened to make up
    // for dropped rows.
    EXPECT_EQ(r.asked, std::vector<std::size_t>{8});
  }
}

TEST(SearchRowFilters, VaultSearchFetchesFiftyAndKeepsTheBestMembers) {
  VaultMembers even;
  // Thirty ids, c0 to c58. The search returns c0 to c49, of which 25 are members, and the cut
  // leaves the best five.
  for (int i = 0; i < 60; i += 2) even.insert("c" + std::to_string(i));

  Filtered five = run({5, std::nullopt, "work"}, ranked(60), even);
  ASSERT_TRUE(five.rows);
  EXPECT_EQ(five.asked, std::vector<std::size_t>{50});
  EXPECT_EQ(five.looked_up, std::vector<std::string>{"work"});
  EXPECT_EQ(ids(*five.rows), (std::vector<std::string>{"c0", "c2", "c4", "c6", "c8"}));

  // Members ranked past the 50 fetched rows are never reached.
  Filtered late = run({10, std::nullopt, "late"}, ranked(60), VaultMembers{"c3", "c49", "c50", "c55"});
  ASSERT_TRUE(late.rows);
  EXPECT_EQ(ids(*late.rows), (std::vector<std::string>{"c3", "c49"}));

  // An empty vault name still counts as a vault for the search, which asks for 50, but there is no
  // lookup and no filter; only the cut to three applies.
  Filtered unnamed = run({3, std::nullopt, ""}, ranked(60));
  ASSERT_TRUE(unnamed.rows);
  EXPECT_TRUE(unnamed.looked_up.empty());
  EXPECT_EQ(unnamed.asked, std::vector<std::size_t>{50});
  EXPECT_EQ(ids(*unnamed.rows), (std::vector<std::string>{"c0", "c1", "c2"}));

  Filtered missing = run({5, std::nullopt, "nope"}, ranked(3), fail(Error("no vault named 'nope'")));
  ASSERT_FALSE(missing.rows);
  EXPECT_EQ(missing.rows.error().message(), "no vault named 'nope'");
}

TEST(SearchRowFilters, PrincipalWinsOverVaultWhichIsNeverLookedUp) {
  // The lookup is set up to fail, so a successful result also shows that it was not consulted.
  Filtered r = run({10, "p:b", "nope"}, ranked(4), fail(Error("no vault named 'nope'")));
  ASSERT_TRUE(r.rows);
  EXPECT_TRUE(r.looked_up.empty());
  EXPECT_EQ(r.asked, std::vector<std::size_t>{10});
  EXPECT_EQ(ids(*r.rows), (std::vector<std::string>{"c1", "c3"}));
}

TEST(SearchRowFilters, CountIsBoundedAndSearchErrorsPassThrough) {
  struct Case {
    std::size_t requested, asked;
  };
  // Seventy rows are available, more than the limit, so the size of the result is decided by the
  // bounded count alone: 0 gives 1 and 51 gives 50.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{50, 50}, Case{51, 50}, Case{10, 10}}) {
    Filtered r = run({c.requested, std::nullopt, std::nullopt}, ranked(70));
    ASSERT_TRUE(r.rows);
    EXPECT_EQ(r.asked, std::vector<std::size_t>{c.asked}) << c.requested;
    EXPECT_EQ(r.rows->size(), c.asked) << c.requested;
  }
  // The other two seams are empty functions, and calling one would throw. The test thus also shows
  // that nothing else runs after a failed search, even with a principal given.
  RowFilterSeams failing{[](std::size_t) -> Result<SearchRows> { return fail(Error("daemon gone")); },
                         nullptr, nullptr};
  auto r = search_rows_filtered({5, "p:a", std::nullopt}, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "daemon gone");
}

}  // namespace
}  // namespace orv::memory
