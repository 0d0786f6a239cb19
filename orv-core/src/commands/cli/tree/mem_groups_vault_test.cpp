// Parsing and reading of `mem vault`: rule lists, the chunk verbs, --json
// after every verb and the help texts of create and update, through the whole
// command tree.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/mem_groups_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing::mem_groups;
using testing::Words;

// Checks that a parsed value has the given name and no rule or flag besides it. It is a template
// because create and update are read into separate types; V only has to offer the same member
// names. The checks are EXPECT, so one run reports each field that differs instead of stopping at
// the first.
template <class V>
void expect_empty_rules(const V& v, std::string_view name) {
  EXPECT_EQ(v.name, name);
  EXPECT_TRUE(v.scopes.empty());
  EXPECT_TRUE(v.tags.empty());
  EXPECT_FALSE(v.project);
  EXPECT_TRUE(v.pinned_scopes.empty());
  EXPECT_FALSE(v.since_days);
  EXPECT_FALSE(v.include_imports);
  EXPECT_FALSE(v.include_profile);
  EXPECT_TRUE(v.hosts.empty());
  EXPECT_FALSE(v.json);
}

// A name alone is enough for both verbs: with no rule option typed, the lists must arrive empty
// and the flags off, so a default that crept into either verb would fail here.
TEST(MemVaultTree, CreateAndUpdateWithOnlyANameCarryEmptyRules) {
  expect_empty_rules(vault<mem_vault_cmd::Create>({"create", "family"}), "family");
  expect_empty_rules(vault<mem_vault_cmd::Update>({"update", "family"}), "family");
  // The tree does not judge vault names.
  expect_empty_rules(vault<mem_vault_cmd::Create>({"create", ""}), "");
}

// Runs the four list options under both verbs, eight combinations in all, because create and
// update could each declare an option differently.
TEST(MemVaultTree, RuleListsGatherEveryOccurrenceSplitAtCommas) {
  using Lists = std::vector<std::string> mem_vault_cmd::Rules::*;
  // Pairs an option with the Rules member it must fill. If two options were wired to each other's
  // lists, the member read below would be empty and the comparison would fail.
  const std::pair<const char*, Lists> options[] = {
      {"--scopes", &mem_vault_cmd::Rules::scopes},
      {"--tags", &mem_vault_cmd::Rules::tags},
      {"--pinned-scopes", &mem_vault_cmd::Rules::pinned_scopes},
      {"--hosts", &mem_vault_cmd::Rules::hosts},
  };
  for (const char* verb_name : {"create", "update"}) {
    for (const auto& [option, member] : options) {
      // Adds the verb and option to failure messages; the same lines run for all combinations and
      // could not be told apart otherwise.
      SCOPED_TRACE(std::string(verb_name) + " " + option);
      // The option is given twice, once with its value as the next word and once joined by "=".
      // The first value splits into "web" and "capture:ide", as a colon does not separate, and the
      // second adds "notes" behind them.
      Words words{"vault", verb_name, "v", option, "web,capture:ide", std::string(option) + "=notes"};
      auto g = read<mem_cmd::Vault>(words);
      // Create is alternative 0, so any other index is looked up as Update. The cast to the shared
      // base gives both branches of the conditional one pointer type; Create and Update pointers
      // have none in common by themselves.
      const mem_vault_cmd::Rules* rules = g.index() == 0 ? static_cast<const mem_vault_cmd::Rules*>(
                                                               get_if<mem_vault_cmd::Create>(&g))
                                                         : get_if<mem_vault_cmd::Update>(&g);
      // get_if yields null when the value holds another alternative, so this must be an ASSERT: it
      // leaves the test before the pointer is used.
      ASSERT_NE(rules, nullptr);
      EXPECT_EQ(rules->*member, (std::vector<std::string>{"web", "capture:ide", "notes"}));
    }
  }
}

TEST(MemVaultTree, RulePiecesAreKeptAsTyped) {
  // Not trimmed, not de-duplicated, empty pieces kept.
  auto v = vault<mem_vault_cmd::Create>({"create", "v", "--tags", "A, B,,A"});
  // Three commas make four pieces: "A", " B" with its leading space, an empty one between the
  // adjacent commas, and the second "A".
  EXPECT_EQ(v.tags, (std::vector<std::string>{"A", " B", "", "A"}));
}

TEST(MemVaultTree, SinceDaysIsASigned64BitNumberWithoutRange) {
  // Zero is taken as a given number and is not mistaken for a missing option.
  EXPECT_EQ(vault<mem_vault_cmd::Create>({"create", "v", "--since-days", "0"}).since_days, 0);
  // A negative number gets through when it is joined to the option with "="; the last check of
  // this test shows the same -3 refused as a separate word.
  EXPECT_EQ(vault<mem_vault_cmd::Create>({"create", "v", "--since-days=-3"}).since_days, -3);
  EXPECT_EQ(vault<mem_vault_cmd::Update>({"update", "v", "--since-days", "9223372036854775807"}).since_days,
            std::numeric_limits<std::int64_t>::max());
  // The whole value has to be a number: "7d" is refused, not read as 7.
  expect_refused({"vault", "create", "v", "--since-days", "7d"}, "--since-days <SINCE_DAYS>");
  // One more than the largest signed 64-bit number is refused, not clamped or wrapped round.
  expect_refused({"vault", "create", "v", "--since-days", "9223372036854775808"}, "--since-days <SINCE_DAYS>");
  expect_refused({"vault", "update", "v", "--since-days", "-3"}, "--since-days <SINCE_DAYS>");
}

TEST(MemVaultTree, RulesTieNoArgumentToAnother) {
  // Pinned scopes are given without --project here, and the line must still parse with the project
  // left unset. A rule that ties the two together does not belong in the tree.
  auto v = vault<mem_vault_cmd::Create>(
      {"create", "work", "--pinned-scopes", "web", "--include-imports", "--include-profile", "--json"});
  EXPECT_FALSE(v.project);
  EXPECT_EQ(v.pinned_scopes, (std::vector<std::string>{"web"}));
  EXPECT_TRUE(v.include_imports && v.include_profile && v.json);
  auto u = vault<mem_vault_cmd::Update>({"update", "work", "--project", "p-1", "--hosts", "example.com"});
  EXPECT_EQ(u.project, "p-1");
  EXPECT_EQ(u.hosts, (std::vector<std::string>{"example.com"}));
  // A single-valued option given twice is an error, so neither value silently wins; the list
  // options, by contrast, gather their repeats.
  expect_refused({"vault", "create", "v", "--project", "a", "--project", "b"}, "cannot be used multiple times");
}

// Both positionals are text, so swapping them would still parse. The different values for vault
// and chunk are what catch a wrong order.
TEST(MemVaultTree, ChunkVerbsTakeTheVaultThenTheChunk) {
  auto inc = vault<mem_vault_cmd::Include>({"include", "family", "1234", "--json"});
  EXPECT_EQ(inc.name, "family");
  EXPECT_EQ(inc.chunk_id, "1234");
  EXPECT_TRUE(inc.json);
  auto exc = vault<mem_vault_cmd::Exclude>({"exclude", "bank", "007"});
  EXPECT_EQ(exc.chunk_id, "007");  // digits stay text, leading zero kept
  EXPECT_FALSE(exc.json);
  auto clr = vault<mem_vault_cmd::ClearOverride>({"clear-override", "family", "c-9"});
  EXPECT_EQ(clr.name, "family");
  EXPECT_EQ(clr.chunk_id, "c-9");

  // Words fill the positionals from the left: a single word is taken as the vault, leaving the
  // chunk missing, while with no word at all the refusal names the vault.
  for (const char* v : {"include", "exclude", "clear-override"}) {
    expect_refused({"vault", v, "family"}, "<CHUNK_ID>");
    expect_refused({"vault", v}, "<NAME>");
  }
  // These verbs take the vault alone, and a second word is refused, not ignored.
  for (const char* v : {"show", "delete", "preview"}) {
    expect_refused({"vault", v}, "<NAME>");
    expect_refused({"vault", v, "family", "extra"}, "unexpected argument 'extra'");
  }
  expect_refused({"vault", "create"}, "<NAME>");
  expect_refused({"vault", "list", "family"}, "unexpected argument 'family'");
}

TEST(MemVaultTree, JsonIsAcceptedAfterEveryVerb) {
  // The rows stand in the order of the value's alternatives, from create at index 0 to
  // clear-override at index 8. A verb inserted among them has to be inserted here at the same
  // place.
  const Words verbs[] = {{"create", "v"},        {"update", "v"},         {"list"},
                         {"show", "v"},          {"delete", "v"},         {"preview", "v"},
                         {"include", "v", "c"},  {"exclude", "v", "c"},   {"clear-override", "v", "c"}};
  std::size_t index = 0;
  // Takes a copy of the row, since the words are extended below and the table is const.
  for (Words words : verbs) {
    words.insert(words.begin(), "vault");
    words.push_back("--json");
    auto g = read<mem_cmd::Vault>(words);
    // The macro evaluates its arguments once, so the counter moves on by one per verb whether or
    // not the check passes.
    EXPECT_EQ(g.index(), index++) << joined(words);
    // The generic lambda is compiled for each alternative, so a verb type without a json member
    // breaks the build, not just this check.
    EXPECT_TRUE(g.visit([](const auto& v) { return v.json; })) << joined(words);
  }
  // The loop looks at the alternative and the flag but not at names, so the names of show and
  // preview are checked apart.
  EXPECT_EQ(vault<mem_vault_cmd::Show>({"show", "v"}).name, "v");
  EXPECT_EQ(vault<mem_vault_cmd::Preview>({"preview", "v"}).name, "v");
}

TEST(MemVaultTree, UpdateHelpShowsItsOwnShorterTexts) {
  std::string create = help_of({"vault", "create", "--help"});
  EXPECT_TRUE(contains(create, "Create a vault from rules")) << create;
  EXPECT_TRUE(contains(create, "Scope prefixes, comma-separated (e.g. \"web,capture:ide\")"));
  EXPECT_TRUE(contains(create, "(e.g. \"example.com,example.org\"): only memories stamped from these sites"));
  EXPECT_TRUE(contains(create, "<NAME>"));
  std::string update = help_of({"vault", "update", "-h"});
  EXPECT_TRUE(contains(update, "Replace a vault's rules (overrides are kept)")) << update;
  EXPECT_TRUE(contains(update, "Page hosts, comma-separated (see `create --hosts`)"));
  EXPECT_TRUE(contains(update, "Scopes UNIONed with the project leg (§4.1). Ignored without --project"));
  // The absence matters as much as the texts found: it shows that update has its own wording for
  // --scopes and does not repeat the one create uses.
  EXPECT_FALSE(contains(update, "Scope prefixes"));
  EXPECT_FALSE(contains(update, "PLAN-MEMORY-ON-EVERY-PAGE"));
}

}  // namespace
}  // namespace orv::cli
