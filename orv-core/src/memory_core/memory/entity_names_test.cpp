// The name forms of entities.
#include "memory/entity_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::memory::entities {
namespace {

using Set = std::set<std::string>;

TEST(EntityNames, AliasKeysDropTrailingDotsThenBlanksThenCase) {
  Set forms = {"existing"};
  const std::vector<std::string> names = {"Ada Lovelace.", "Acme Inc...", " Bob ", "Dr. Who",
                                          "...",           "Ada. ",       "ÉMILE", "ΟΔΥΣΣΕΥΣ"};
  extend_with_alias_keys(forms, names);
  // "Ada. " ends in a blank, so its dot stays; "..." leaves nothing to add;
  // lower-casing is Unicode's, with the final sigma at the end of a word.
  EXPECT_EQ(forms, (Set{"existing", "ada lovelace", "acme inc", "bob", "dr. who", "ada.", "émile",
                        "οδυσσευς"}));
}

TEST(EntityNames, FirstAndLastWordsOfTheKey) {
  Set forms;
  const std::vector<std::string> names = {"Dr. Ada King.",
                                          "Plato",
                                          "Grace  Brewster\tHopper",
                                          "  Alan Turing  ",
                                          "Émile\xE2\x80\x83Zola",
                                          ".",
                                          ""};
  extend_with_first_last_words(forms, names);
  EXPECT_EQ(forms, (Set{"dr.", "king", "grace", "hopper", "alan", "turing", "émile", "zola"}));
}

}  // namespace
}  // namespace orv::memory::entities
