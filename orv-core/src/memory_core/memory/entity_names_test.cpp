// The name forms of entities.
#include "memory/entity_names.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv::memory::entities {
namespace {

using Set = std::set<std::string>;

TEST(EntityNames, FormsDropTrailingDotsThenBlanks) {
  Set forms = {"Existing"};
  const std::vector<std::string> names = {"Ada Lovelace.", "Acme Inc...", " Bob ", "Dr. Who", "...", "Ada. "};
  add_name_forms(forms, names);
  // "Ada. " ends in a blank, so its dot stays; "..." leaves nothing to add.
  EXPECT_EQ(forms, (Set{"Existing", "Ada Lovelace", "Acme Inc", "Bob", "Dr. Who", "Ada."}));
}

TEST(EntityNames, PartsAreFirstAndLastWords) {
  Set forms;
  const std::vector<std::string> names = {"Dr. Ada King.", "Plato", "Grace  Brewster\tHopper",
                                          "  Alan Turing  ", "Émile\xE2\x80\x83Zola", ".", ""};
  add_name_parts(forms, names);
  EXPECT_EQ(forms, (Set{"Dr.", "King", "Grace", "Hopper", "Alan", "Turing", "Émile", "Zola"}));
}

}  // namespace
}  // namespace orv::memory::entities
