// The vault rules' three written forms and their reading, and the reads of
// a real memory.db: the vault list, the lookup by name, the exception counts
// and the chunk count.
#include "memory/vaults.h"

#include <gtest/gtest.h>

#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::memory::vaults {
namespace {

using orv::testing::exec;

// Checks the JSON forms of the rules without a database, then the reads against a real one. The
// form tests write rules, compare the exact text and parse it back to equal rules. The database
// tests insert rows by SQL, including ones the write operations would not produce, to see how the
// reads treat damaged data.
constexpr std::string_view kOnlyScopesStored =
    R"({"scopes":["work:"],"tags":[],"project":null,"pinned_scopes":[],"since_days":null,)"
    R"("include_imports":false,"hosts":[],"include_profile":false})";

// Gives each field a value other than its default, so a field lost in writing or reading shows up
// as a difference. The negative since_days and the capital in "Decision" show that values are kept
// as given.
VaultRules full_rules() {
  VaultRules r;
  r.scopes = {"work:", "import:letta"};
  r.tags = {"Decision"};
  r.project = "p1";
  r.pinned_scopes = {"pin:"};
  r.since_days = -5;
  r.include_imports = true;
  r.hosts = {"example.com"};
  r.include_profile = true;
  return r;
}

// The seven missing keys take their defaults on reading and are then written out explicitly.
TEST(VaultRulesForms, OnlyScopesReadsDefaultsAndWritesAllEightKeys) {
  const auto rules = parse_rules(R"({"scopes": ["work:"]})").value();
  VaultRules expected;
  expected.scopes = {"work:"};
  EXPECT_EQ(rules, expected);
  EXPECT_EQ(stored_rules_json(rules).value(), kOnlyScopesStored);
}

TEST(VaultRulesForms, EveryFormCarriesEveryField) {
  const VaultRules rules = full_rules();
  const std::string stored = stored_rules_json(rules).value();
  EXPECT_EQ(stored,
            R"({"scopes":["work:","import:letta"],"tags":["Decision"],"project":"p1",)"
            R"("pinned_scopes":["pin:"],"since_days":-5,"include_imports":true,)"
            R"("hosts":["example.com"],"include_profile":true})");
  // Parsing the written text back to equal rules shows that no field is lost in either direction.
  EXPECT_EQ(parse_rules(stored).value(), rules);

  const std::string display = display_rules_json(rules).value();
  // The fragment proves the two-space indent and the line break after the opening bracket of a
  // list.
  EXPECT_NE(display.find("\n  \"scopes\": [\n"), std::string::npos) << display;
  EXPECT_EQ(parse_rules(display).value(), rules);

  // The export form is a value: its keys come out sorted.
  EXPECT_EQ(vault_rules_value(VaultRules{}).dump(),
            R"({"hosts":[],"include_imports":false,"include_profile":false,"pinned_scopes":[],)"
            R"("project":null,"scopes":[],"since_days":null,"tags":[]})");
  EXPECT_EQ(vault_rules_value(rules)["since_days"], -5);
  EXPECT_EQ(vault_rules_value(rules)["project"], "p1");
}

// Errors are matched by a fragment, so the position the reader adds does not matter. Unknown keys
// and outer white space are accepted; a repeated key, text after the object, a wrong type and a
// non-object are refused.
TEST(VaultRulesForms, ReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"( {"unknown": [1, {"x": 2}], "hosts": ["a.org"]}  )", ""},
      {R"({"project": null, "since_days": null})", ""},
      {R"({"tags": ["a"], "tags": ["b"]})", "duplicate field `tags`"},
      {R"({"scopes": []} x)", "trailing characters"},
      {R"({"since_days": "5"})", "invalid type"},
      {R"(["work:"])", "invalid type"},
      {"not json", "expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto rules = parse_rules(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(rules) << rules.error().message();
    } else {
      ASSERT_FALSE(rules);
      EXPECT_NE(rules.error().message().find(c.error), std::string::npos) << rules.error().message();
    }
  }
  // The known key must still be read when an unknown one stands before it.
  EXPECT_EQ(parse_rules(R"({"unknown": 1, "hosts": ["a.org"]})").value().hosts,
            std::vector<std::string>{"a.org"});
}

TEST(VaultRulesForms, TextThatIsNotUtf8FailsWithTheSerialiserError) {
  VaultRules rules;
  // The byte 0xff cannot occur in UTF-8, so the serialiser throws and dump has to turn that into
  // an error.
  rules.tags = {"\xff"};
  const auto stored = stored_rules_json(rules);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message().find("UTF-8"), std::string::npos) << stored.error().message();
}

class Vaults : public orv::testing::MemoryDbTest {};

// Five rows go in and four come back: the one without a creation time is skipped, while the two
// with bad rules stay.
TEST_F(Vaults, ListsByteOrderedSkippingUnreadableRowsAndDefaultingBadRules) {
  EXPECT_TRUE(list_vaults(*db_).value().empty());
  // created_at is left out here so that the column's default fills it; the row below sets it to
  // NULL explicitly.
  exec(*db_,
       "INSERT INTO memory_vaults (name, rules_json) VALUES ('work', '{\"tags\":[\"w\"]}'), "
       "('portable', 'not json'), ('Team', '[1]'), ('Work', '{\"scopes\":[\"a\"]}')");
  exec(*db_, "INSERT INTO memory_vaults (name, rules_json, created_at) VALUES ('broken', '{}', NULL)");
  const auto vaults = list_vaults(*db_).value();
  std::vector<std::string> names;
  for (const auto& v : vaults) names.push_back(v.name);
  // In byte order capitals come before small letters, so "Work" precedes "portable".
  EXPECT_EQ(names, (std::vector<std::string>{"Team", "Work", "portable", "work"}));
  // Index 0 is "Team", whose rules are an array, and index 2 is "portable", whose rules are not
  // JSON; both read as defaults.
  EXPECT_EQ(vaults[0].rules, VaultRules{});
  EXPECT_EQ(vaults[2].rules, VaultRules{});
  EXPECT_EQ(vaults[3].rules.tags, std::vector<std::string>{"w"});
  EXPECT_FALSE(vaults[3].created_at.empty());
  EXPECT_GT(vaults[3].id, 0);
}

TEST_F(Vaults, GetByNameIsExactAndCaseSensitive) {
  exec(*db_, "INSERT INTO memory_vaults (name, rules_json) VALUES ('Family', '{\"scopes\":[\"home:\"]}')");
  EXPECT_EQ(get_by_name(*db_, "Family").value().rules.scopes, std::vector<std::string>{"home:"});
  // Differs from the stored name by letter case, by a trailing space and by being only its
  // beginning.
  for (std::string_view other : {"family", "Family ", "Fam"}) {
    const auto got = get_by_name(*db_, other);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "no vault named '" + std::string(other) + "'");
  }
}

// Vaults 1 and 2 both have an exception for c1, so a count that ignored the vault id would come
// out too high.
TEST_F(Vaults, OverrideCountsPerVaultAndZeroWhenUnreadable) {
  exec(*db_, "INSERT INTO memory_vaults (id, name, rules_json) VALUES (1, 'a', '{}'), (2, 'b', '{}')");
  exec(*db_,
       "INSERT INTO memory_vault_overrides (vault_id, chunk_id, action) VALUES "
       "(1, 'c1', 'include'), (1, 'c2', 'include'), (1, 'c3', 'exclude'), (2, 'c1', 'exclude')");
  EXPECT_EQ(override_counts(*db_, 1), (OverrideCounts{2, 1}));
  EXPECT_EQ(override_counts(*db_, 2), (OverrideCounts{0, 1}));
  // Vault 3 does not exist, which looks the same as a vault without exceptions.
  EXPECT_EQ(override_counts(*db_, 3), (OverrideCounts{0, 0}));
  // With the table gone both queries fail, and the counts read 0 instead of reporting an error.
  exec(*db_, "DROP TABLE memory_vault_overrides");
  EXPECT_EQ(override_counts(*db_, 1), (OverrideCounts{0, 0}));
}

// The archived row counts like the live one, which is what lets set_override accept archived
// chunks.
TEST_F(Vaults, CountChunkIdCountsArchivedChunks) {
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, archived) VALUES "
       "('live', 'MEMORY.md', 1, 1, 'a', 'h1', 'm', 0), ('old', 'MEMORY.md', 2, 2, 'b', 'h2', 'm', 1)");
  EXPECT_EQ(count_chunk_id(*db_, "live").value(), 1);
  EXPECT_EQ(count_chunk_id(*db_, "old").value(), 1);
  EXPECT_EQ(count_chunk_id(*db_, "c9").value(), 0);
}

}  // namespace
}  // namespace orv::memory::vaults
