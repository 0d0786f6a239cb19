// The host filter of vault queries, run against SQLite itself.
#include "memory/vault_host_condition.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

namespace orv::memory::vaults {
namespace {

TEST(HostCondition, NumbersParametersFromWhatIsAlreadyBound) {
  std::vector<std::string> params;
  const std::vector<std::string> one = {"example.org"};
  EXPECT_EQ(host_condition(one, params),
            (std::vector<std::string>{"(source_host = ?1 OR source_host LIKE ?2 ESCAPE '\\')"}));
  EXPECT_EQ(params, (std::vector<std::string>{"example.org", "%.example.org"}));

  // With one parameter already in the list, numbering has to start at ?2 and the earlier entry
  // must stay in place. The second host holds both "%" and a backslash, so each needs its own
  // escape in the pattern but not in the exact value.
  params = {"earlier"};
  const std::vector<std::string> two = {"a_b.net", "50%\\off.com"};
  EXPECT_EQ(host_condition(two, params),
            (std::vector<std::string>{"(source_host = ?2 OR source_host LIKE ?3 ESCAPE '\\')",
                                      "(source_host = ?4 OR source_host LIKE ?5 ESCAPE '\\')"}));
  EXPECT_EQ(params, (std::vector<std::string>{"earlier", "a_b.net", "%.a\\_b.net", "50%\\off.com",
                                              "%.50\\%\\\\off.com"}));
}

// The hosts of `rows` that the conditions for `hosts` select.
std::set<std::string> select(const std::vector<std::string>& rows, const std::vector<std::string>& hosts) {
  // Each call builds its own in-memory database, so rows from one selection cannot show up in
  // another.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t (source_host TEXT)", nullptr, nullptr, nullptr);
  for (const auto& row : rows) {
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1)", -1, &ins, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the bind.
    sqlite3_bind_text(ins, 1, row.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_finalize(ins);
  }
  std::vector<std::string> params;
  std::string where;
  // Joins the conditions with OR, so a row passes if it fits at least one host. `hosts` must not
  // be empty: the statement would end at WHERE and fail to prepare.
  for (const auto& c : host_condition(hosts, params)) where += (where.empty() ? "" : " OR ") + c;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT source_host FROM t WHERE " + where).c_str(), -1, &st, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // SQLite numbers parameters from 1, so params[i] belongs to ?(i + 1), the same numbering that
  // host_condition writes into its text.
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  // A set makes the comparison independent of the order in which SQLite returns the rows.
  std::set<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  // The statement has to be finalized first, since sqlite3_close refuses to close a connection
  // that still has one open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(HostCondition, MatchesTheHostAndItsSubdomainsOnly) {
  // The near misses each test one rule. "badexample.org" has no dot before the host, and
  // "example.org.evil" has the host at the front, not the end. "x.axb.net" and "x.100abc.io" would
  // be selected if "_" and "%" reached LIKE unescaped.
  const std::vector<std::string> rows = {"example.org",     "docs.example.org", "a.b.example.org",
                                         "badexample.org",  "example.org.evil", "other.net",
                                         "a_b.net",         "axb.net",          "x.a_b.net",
                                         "x.axb.net",       "100%.io",          "x.100%.io",
                                         "x.100abc.io"};
  EXPECT_EQ(select(rows, {"example.org"}),
            (std::set<std::string>{"example.org", "docs.example.org", "a.b.example.org"}));
  // "_" and "%" in a host are plain characters, not wildcards.
  EXPECT_EQ(select(rows, {"a_b.net", "100%.io"}),
            (std::set<std::string>{"a_b.net", "x.a_b.net", "100%.io", "x.100%.io"}));
}

}  // namespace
}  // namespace orv::memory::vaults
