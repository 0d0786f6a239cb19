// Creating, changing and deleting vaults and their exceptions in a real
// memory.db: the name rule, every refusal's message and what stays stored.
#include "memory/vault_store.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"
#include "support/sql_fixture.h"

namespace orv::memory::vaults {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Runs the vault writes against a real database and compares results, messages and stored rows.
// The fixture adds two chunks before each test, so that exceptions have something to name. Most
// tests go through create, update_rules and set_override; others call the single statements to see
// their row counts and raw errors. What is stored is read back with plain SQL, independent of the
// functions under test.
constexpr std::string_view kInvalidName =
    "invalid vault name (1-60 chars: alphanumeric, dash, underscore, space, dot; no leading dash/dot)";

// Builds names of an exact byte length, since a piece may hold several bytes: the three-byte piece
// taken 20 times gives 60.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Gives each test a database holding chunk c1, which is live, and chunk c2, which is archived. No
// vault exists until a test creates one.
class VaultStore : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up would otherwise only leave that function; the macro also
    // ends this one, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, archived) VALUES "
         "('c1', 'MEMORY.md', 1, 1, 'a', 'h1', 'm', 0), ('c2', 'MEMORY.md', 2, 2, 'b', 'h2', 'm', 1)");
  }
  // Yields one string per exception, such as "Family c1 exclude", sorted by vault name and chunk
  // id so that the order of writing does not matter in comparisons.
  std::vector<std::string> overrides() {
    return texts(*db_,
                 "SELECT v.name || ' ' || o.chunk_id || ' ' || o.action FROM memory_vault_overrides o "
                 "JOIN memory_vaults v ON v.id = o.vault_id ORDER BY v.name, o.chunk_id");
  }
};

// Goes through create rather than valid_vault_name, so the refusal message is covered too, and a
// name of blanks is refused because trimming leaves it empty.
TEST_F(VaultStore, NameRule) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {repeat("a", 60), true},
      {repeat("a", 61), false},
      {repeat("\xe6\x97\xa5", 20), true},   // 60 bytes
      {repeat("\xe6\x97\xa5", 21), false},  // 63 bytes
      {"Notes v2_final.txt", true},
      {"Caf\xc3\xa9 3", true},
      {"x-.", true},
      {"-work", false},
      {".work", false},
      {"a/b", false},
      {"a:b", false},
      {"", false},
      {"   ", false},
      {"bad\xff", false},
  };
  // The cases share one database, so each accepted name must differ from the others, or it would
  // fail as a duplicate.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto created = create(*db_, c.name, VaultRules{});
    if (c.ok) {
      ASSERT_TRUE(created) << created.error().message();
      // Holds because no accepted case begins or ends with white space that trimming would remove.
      EXPECT_EQ(created->name, c.name);
    } else {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().message(), kInvalidName);
    }
  }
}

// Blanks and a tab around the name are dropped before storing, and the second create shows that
// the duplicate is found on the trimmed name.
TEST_F(VaultStore, CreateTrimsStoresRulesAndRefusesADuplicate) {
  VaultRules rules;
  rules.scopes = {"home:"};
  rules.since_days = 30;
  const auto created = create(*db_, "  Family Vault \t", rules).value();
  EXPECT_EQ(created.name, "Family Vault");
  EXPECT_EQ(created.rules, rules);
  EXPECT_GT(created.id, 0);
  EXPECT_FALSE(created.created_at.empty());
  EXPECT_EQ(get_by_name(*db_, "Family Vault").value().id, created.id);
  // The raw column is compared so that key order, explicit nulls and empty lists are fixed, which
  // comparing parsed rules would not show.
  EXPECT_EQ(one(*db_, "SELECT rules_json FROM memory_vaults"),
            R"({"scopes":["home:"],"tags":[],"project":null,"pinned_scopes":[],"since_days":30,)"
            R"("include_imports":false,"hosts":[],"include_profile":false})");

  const auto again = create(*db_, " Family Vault", VaultRules{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "vault 'Family Vault' already exists");
}

// With its table gone the insert fails for a reason other than a duplicate, and SQLite's own
// message must come through.
TEST_F(VaultStore, OtherInsertFailuresKeepTheirText) {
  // The exceptions refer to vaults, so their table is dropped before the one it depends on.
  exec(*db_, "DROP TABLE memory_vault_overrides");
  exec(*db_, "DROP TABLE memory_vaults");
  const auto status = insert_vault(*db_, "x", "{}");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("no such table: memory_vaults"), std::string::npos)
      << status.error().message();
}

TEST_F(VaultStore, UpdateRulesByExactNameKeepsExceptions) {
  // Written by SQL to get a row with a single key, which create would not produce, as it stores
  // all eight.
  exec(*db_, "INSERT INTO memory_vaults (name, rules_json) VALUES ('Family', '{\"scopes\":[\"home:\"]}')");
  ASSERT_TRUE(set_override(*db_, "Family", "c1", "exclude"));

  // A row holding only scopes, read and written back, holds all eight keys.
  const VaultRules read = get_by_name(*db_, "Family").value().rules;
  EXPECT_EQ(update_rules(*db_, "Family", read).value().rules, read);
  EXPECT_EQ(one(*db_, "SELECT rules_json FROM memory_vaults"),
            R"({"scopes":["home:"],"tags":[],"project":null,"pinned_scopes":[],"since_days":null,)"
            R"("include_imports":false,"hosts":[],"include_profile":false})");

  VaultRules rules;
  rules.tags = {"kids"};
  // The new rules replace the old ones whole: the result has the tag "kids" and no longer the
  // scope "home:".
  EXPECT_EQ(update_rules(*db_, "Family", rules).value().rules, rules);
  EXPECT_EQ(get_by_name(*db_, "Family").value().rules, rules);
  // The exception survives because the update changes one column and leaves the vault's id as it
  // was.
  EXPECT_EQ(overrides(), std::vector<std::string>{"Family c1 exclude"});

  // These miss by letter case, by a leading space and by being unknown. Unlike create,
  // update_rules does not trim.
  for (std::string_view name : {"family", " Family", "x"}) {
    const auto updated = update_rules(*db_, name, rules);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), "no vault named '" + std::string(name) + "'");
  }
}

// Fixes the order of the checks as well as their messages: vault first, then action, then chunk.
TEST_F(VaultStore, SetOverrideRefusals) {
  ASSERT_TRUE(create(*db_, "Family", VaultRules{}));
  struct Case {
    std::string_view vault;
    std::string_view chunk;
    std::optional<std::string_view> action;
    std::string_view error;
  };
  // Several rows are wrong in two ways to show which check wins. Vault "x" with "keep" reports the
  // vault, and chunk "c9" with "Include" reports the action, which is also case-sensitive.
  const Case cases[] = {
      {"x", "c1", "include", "no vault named 'x'"},
      {"x", "c1", "keep", "no vault named 'x'"},
      {"x", "c1", std::nullopt, "no vault named 'x'"},
      {"Family", "c1", "keep", "action must be include|exclude (got 'keep')"},
      {"Family", "c9", "Include", "action must be include|exclude (got 'Include')"},
      {"Family", "c9", "include", "no chunk with id 'c9'"},
      {"Family", "c9", "exclude", "no chunk with id 'c9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + " " + std::string(c.chunk));
    const auto status = set_override(*db_, c.vault, c.chunk, c.action);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
  }
  // A refused call must leave nothing stored.
  EXPECT_TRUE(overrides().empty());
}

// Shows that an exception belongs to a pair of vault and chunk: the second action for Family and
// c1 replaces the first, while Work keeps its own for the same chunk.
TEST_F(VaultStore, OneExceptionPerChunkReplacedAndCleared) {
  ASSERT_TRUE(create(*db_, "Family", VaultRules{}));
  ASSERT_TRUE(create(*db_, "Work", VaultRules{}));
  ASSERT_TRUE(set_override(*db_, "Family", "c1", "exclude"));
  ASSERT_TRUE(set_override(*db_, "Family", "c1", "include"));
  ASSERT_TRUE(set_override(*db_, "Family", "c2", "include"));  // archived chunks exist
  ASSERT_TRUE(set_override(*db_, "Work", "c1", "exclude"));
  EXPECT_EQ(overrides(),
            (std::vector<std::string>{"Family c1 include", "Family c2 include", "Work c1 exclude"}));

  ASSERT_TRUE(set_override(*db_, "Family", "c1", std::nullopt));
  ASSERT_TRUE(set_override(*db_, "Family", "c1", std::nullopt));  // none left: still fine
  ASSERT_TRUE(set_override(*db_, "Family", "c9", std::nullopt));  // clearing checks no chunk
  EXPECT_EQ(overrides(), (std::vector<std::string>{"Family c2 include", "Work c1 exclude"}));
}

// A second delete of the same name gives 0, and so does "work", since the name comparison is
// case-sensitive.
TEST_F(VaultStore, DeleteVaultRemovesItsExceptionsAndRowOnly) {
  ASSERT_TRUE(create(*db_, "Family", VaultRules{}));
  ASSERT_TRUE(create(*db_, "Work", VaultRules{}));
  ASSERT_TRUE(set_override(*db_, "Family", "c1", "include"));
  ASSERT_TRUE(set_override(*db_, "Work", "c1", "exclude"));
  // Without the cascade, the exceptions must still go first.
  exec(*db_, "PRAGMA foreign_keys = OFF");

  EXPECT_EQ(delete_vault(*db_, "Family").value(), 1);
  EXPECT_EQ(delete_vault(*db_, "Family").value(), 0);
  EXPECT_EQ(delete_vault(*db_, "work").value(), 0);
  EXPECT_EQ(texts(*db_, "SELECT name FROM memory_vaults"), std::vector<std::string>{"Work"});
  EXPECT_EQ(overrides(), std::vector<std::string>{"Work c1 exclude"});
}

// Calls the statements directly, without the checks of the operations above them, to fix what
// their counts mean.
TEST_F(VaultStore, StatementsCountRowsAndLeaveTheRestAlone) {
  ASSERT_TRUE(insert_vault(*db_, "Family", R"({"scopes":["home:"]})"));
  const std::string id = one(*db_, "SELECT id FROM memory_vaults WHERE name = 'Family'");
  const auto duplicate = insert_vault(*db_, "Family", "{}");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "vault 'Family' already exists");
  // The refused duplicate must leave both the id and the rules of the first row unchanged.
  EXPECT_EQ(texts(*db_, "SELECT id || ' ' || rules_json FROM memory_vaults"),
            std::vector<std::string>{id + R"( {"scopes":["home:"]})"});

  // An unknown vault changes nothing and is no error of the statement.
  EXPECT_EQ(update_vault_rules(*db_, "{}", "Work").value(), 0);
  EXPECT_EQ(update_vault_rules(*db_, "{}", "Family").value(), 1);

  // The id was read as text, while the exception statements take a number.
  const std::int64_t vault = std::stoll(id);
  ASSERT_TRUE(put_override(*db_, vault, "c1", "include"));
  ASSERT_TRUE(put_override(*db_, vault, "c1", "exclude"));
  EXPECT_EQ(overrides(), std::vector<std::string>{"Family c1 exclude"});
  // Deleting an exception that was not set counts 0 rows and is no error, which set_override
  // relies on when it clears.
  EXPECT_EQ(delete_override(*db_, vault, "c2").value(), 0);
  EXPECT_EQ(delete_override(*db_, vault, "c1").value(), 1);
  EXPECT_TRUE(overrides().empty());
}

}  // namespace
}  // namespace orv::memory::vaults
