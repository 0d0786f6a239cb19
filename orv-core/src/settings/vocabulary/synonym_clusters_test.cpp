// The built-in clusters word for word, and the one word the prompt side
// leaves out.
#include "vocabulary/synonym_clusters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::vocabulary {
namespace {

using Words = std::vector<std::string>;

// The lists are compared as whole vectors, so a reordered, added or missing word fails just as a
// misspelt one does. Any deliberate change to the built-in words has to be made here as well.
TEST(SynonymClusters, ChildPetSpouseInOrder) {
  const std::vector<records::SynonymCluster> expected = {
      {"child", Words{"kid", "kids", "child", "children", "son", "sons", "daughter", "daughters",
                      "boy", "boys", "girl", "girls", "family", "families", "kiddos"}},
      {"pet", Words{"dog", "dogs", "puppy", "puppies", "pet", "pets", "cat", "cats"}},
      {"spouse", Words{"wife", "husband", "spouse", "partner"}},
  };
  EXPECT_EQ(default_synonym_clusters(), expected);
}

TEST(SynonymClusters, OnlyPartnerOfTheSpouseClusterIsRefused) {
  struct Case {
    std::string canonical, word;
    bool kept;
  };
  // The kept rows are near misses: "partners" is another word, and "Spouse" and "spouse " are not
  // the exact cluster name. Case is ignored for the word but not for the cluster.
  const Case cases[] = {
      {"spouse", "partner", false}, {"spouse", "Partner", false}, {"spouse", "PARTNER", false},
      {"spouse", "wife", true},     {"spouse", "partners", true}, {"Spouse", "partner", true},
      {"spouse ", "partner", true}, {"child", "partner", true},   {"pet", "partner", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keeps_synonym_word(c.canonical, c.word), c.kept) << c.canonical << "/" << c.word;
  // Every word of every other built-in cluster is kept.
  for (const records::SynonymCluster& cluster : default_synonym_clusters()) {
    // Skipped because this cluster holds the one refused word; the table above covers it.
    if (cluster.canonical == "spouse") continue;
    for (const std::string& word : cluster.words)
      EXPECT_TRUE(keeps_synonym_word(cluster.canonical, word)) << cluster.canonical << "/" << word;
  }
}

}  // namespace
}  // namespace orv::vocabulary
