// Prefix patterns and the scope clauses of vault queries, checked as texts
// and run against a real SQLite file.
#include "memory/scope_clauses.h"

#include <gtest/gtest.h>

#include "sqlite/sqlite.h"
#include "support/temp_dir.h"

namespace orv::memory::vaults {
namespace {

using Texts = std::vector<std::string>;

TEST(EscapeLike, EscapesTheWildcardsAndTheEscapeThenAppendsOnePercent) {
  struct Case {
    const char* prefix;
    const char* pattern;
  };
  // Read without the C++ escapes, the prefix \% becomes \\\%%: the backslash doubled, the percent
  // sign escaped, then the wildcard. The empty prefix leaves only the wildcard.
  const Case cases[] = {
      {"ab", "ab%"},          {"c_d", "c\\_d%"},      {"50%\\x", "50\\%\\\\x%"},
      {"\\%", "\\\\\\%%"},    {"", "%"},              {"é:x", "é:x%"},
  };
  for (const auto& c : cases) EXPECT_EQ(render::escape_like(c.prefix), c.pattern) << c.prefix;
}

TEST(ScopePrefixClauses, NumbersEachPrefixByItsPlaceInTheSharedParameters) {
  Texts params;
  EXPECT_EQ(scope_prefix_clauses(Texts{"ab", "c_d"}, params),
            (Texts{"scope LIKE ?1 ESCAPE '\\'", "scope LIKE ?2 ESCAPE '\\'"}));
  EXPECT_EQ(params, (Texts{"ab%", "c\\_d%"}));

  // Two parameters are already held, so numbering must go on at ?3 and leave them untouched.
  params = {"x", "y"};
  EXPECT_EQ(scope_prefix_clauses(Texts{" 50%\\x "}, params), (Texts{"scope LIKE ?3 ESCAPE '\\'"}));
  EXPECT_EQ(params, (Texts{"x", "y", "50\\%\\\\x%"}));

  params = {"x"};
  EXPECT_TRUE(scope_prefix_clauses(Texts{}, params).empty());
  EXPECT_EQ(params, Texts{"x"});

  params.clear();
  // The second prefix ends in U+3000, the ideographic space, so trimming has to cover more than
  // ASCII white space. Both prefixes come out as a bare "%".
  EXPECT_EQ(scope_prefix_clauses(Texts{"", " \t\u3000"}, params).size(), 2u);
  EXPECT_EQ(params, (Texts{"%", "%"}));
}

// The scopes of `rows` that the clauses for `prefixes` select, joined as
// vault resolution joins them, after one parameter of its own.
Texts select(const Texts& rows, const Texts& prefixes) {
  // Builds a fresh database per call, so the row ids follow the order of `rows` and the results
  // can be compared in that order. `prefixes` must not be empty, or the brackets in the query
  // would hold nothing.
  orv::testing::TempDir dir;
  auto c = sqlite::Connection::open((dir.path() / "memory.db").string(),
                                    sqlite::kReadWrite | sqlite::kCreate);
  EXPECT_TRUE(c) << c.error().chain();
  if (!c) return {};
  EXPECT_TRUE(c->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, kind TEXT, scope TEXT)"));
  for (const auto& row : rows) EXPECT_TRUE(c->execute("INSERT INTO t (kind, scope) VALUES ('fact', ?1)", row));
  // These two extra rows must not come back: LIKE on a null scope is not true, and the 'note' row
  // has a scope that prefix "Work" would match but the wrong kind.
  EXPECT_TRUE(c->execute("INSERT INTO t (kind, scope) VALUES ('fact', NULL)"));
  EXPECT_TRUE(c->execute("INSERT INTO t (kind, scope) VALUES ('note', 'work')"));

  Texts params = {"fact"};
  std::string where;
  for (const auto& clause : scope_prefix_clauses(prefixes, params))
    where += (where.empty() ? "" : " OR ") + clause;
  // AND binds tighter than OR, so without the brackets the kind condition would cover only the
  // first clause. "fact" occupies ?1, which is why the scope clauses start at ?2.
  auto st = c->prepare("SELECT scope FROM t WHERE kind = ?1 AND (" + where + ") ORDER BY id");
  EXPECT_TRUE(st) << st.error().chain();
  if (!st) return {};
  for (std::size_t i = 0; i < params.size(); ++i)
    EXPECT_TRUE(st->bind(static_cast<int>(i + 1), params[i]));
  Texts out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << row.error().chain();
    // A step that fails and a step that finds no further row both end the loop; only the failure
    // is reported, by the expectation above.
    if (!row || !*row) break;
    out.push_back(st->column_text(0));
  }
  return out;
}

TEST(ScopePrefixClauses, SelectOnlyRowsWhoseScopeStartsWithAPrefix) {
  // Several rows are near misses: "cXd:1" would match if "_" stayed a wildcard, "50abc\x" if "%"
  // did, and "homework" contains "work" without starting with it.
  const Texts rows = {"c_d:1", "cXd:1", "c_dz", "50%\\x", "50%\\xy", "50%x", "50abc\\x",
                      "work:notes", "Work", "WORKBENCH", "homework"};
  EXPECT_EQ(select(rows, {"c_d"}), (Texts{"c_d:1", "c_dz"}));
  EXPECT_EQ(select(rows, {" 50%\\x "}), (Texts{"50%\\x", "50%\\xy"}));
  // LIKE ignores the case of ASCII letters.
  EXPECT_EQ(select(rows, {"Work"}), (Texts{"work:notes", "Work", "WORKBENCH"}));
  EXPECT_EQ(select(rows, {"c_d", "homework"}), (Texts{"c_d:1", "c_dz", "homework"}));
  // A blank prefix matches every scope that is not null.
  EXPECT_EQ(select(rows, {"  "}), rows);
}

}  // namespace
}  // namespace orv::memory::vaults
