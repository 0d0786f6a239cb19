// The rules `mem vault create` and `update` build from their options.
#include "cli/mem/vault.h"

#include <gtest/gtest.h>

#include "memory/vaults.h"

namespace orv::cli::mem {
namespace {

TEST(VaultRulesFromArgs, EntriesAreTrimmedEmptyOnesDroppedAndOnlyHostsLowerCased) {
  cmd::mem_vault_cmd::Rules args;
  args.scopes = {" web ", "", "  ", "capture:ide"};
  args.tags = {"DECISION", " pref "};
  args.pinned_scopes = {" notes", ""};
  args.hosts = {" Wikipedia.ORG ", "", "notion.so"};
  args.project = "proj_a";
  args.since_days = 7;
  args.include_profile = true;
  const memory::vaults::VaultRules rules = vault_rules_from_args(args);
  EXPECT_EQ(rules.scopes, (std::vector<std::string>{"web", "capture:ide"}));
  EXPECT_EQ(rules.tags, (std::vector<std::string>{"DECISION", "pref"}));
  EXPECT_EQ(rules.pinned_scopes, std::vector<std::string>{"notes"});
  EXPECT_EQ(rules.hosts, (std::vector<std::string>{"wikipedia.org", "notion.so"}));
  EXPECT_EQ(rules.project, "proj_a");
  EXPECT_EQ(rules.since_days, 7);
  EXPECT_FALSE(rules.include_imports);
  EXPECT_TRUE(rules.include_profile);
  // Nothing given is the empty rule set, not the stored one.
  EXPECT_EQ(vault_rules_from_args({}), memory::vaults::VaultRules{});
}

}  // namespace
}  // namespace orv::cli::mem
