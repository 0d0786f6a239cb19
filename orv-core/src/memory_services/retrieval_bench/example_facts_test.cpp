// Which golden files still hold the seeding prompt's example facts.
#include "retrieval_bench/example_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/bench_records.h"

namespace orv::retrieval_bench {
namespace {

// Only `expect` matters to has_example_facts; the other fields are fillers.
records::GoldenEntry entry(std::vector<std::string> expect) {
  return records::GoldenEntry{.id = "g", .expect = std::move(expect), .queries = {"q"}, .note = std::nullopt};
}

TEST(ExampleFacts, OnlyTheWholeWordInAnyAsciiCaseCounts) {
  // Each outer list is a file and each inner list one entry's expected answers. The third case
  // hides "biscuit" in the second place of the second entry, so a check of first items or first
  // entries alone would fail. The blank before " cortado" shows that nothing is trimmed, and the
  // last case is a file without entries.
  const struct {
    std::vector<std::vector<std::string>> expects;
    bool example;
  } cases[] = {
      {{{"Cortado"}}, true},
      {{{"BISCUIT"}}, true},
      {{{"oat milk"}, {"tea", "biscuit"}}, true},
      {{{"cortados"}}, false},
      {{{"a cortado"}}, false},
      {{{" cortado"}}, false},
      {{{"espresso"}, {}}, false},
      {{}, false},
  };
  // The entries are built anew for each case, so no match carries over.
  for (const auto& c : cases) {
    std::vector<records::GoldenEntry> entries;
    for (const auto& e : c.expects) entries.push_back(entry(e));
    EXPECT_EQ(has_example_facts(entries), c.example) << ::testing::PrintToString(c.expects);
  }
}

TEST(ExampleFacts, WarningIsFourLines) {
  EXPECT_EQ(std::string(example_facts_warning()),
            "! This golden file still holds the old EXAMPLE facts (cortado / Biscuit).\n"
            "  They belong to the prompt's neutral persona, not to you, so any score\n"
            "  below is about someone else's memory. Replace them, or delete the file\n"
            "  and re-seed. `orv-core mem health` needs no curation at all.\n");
}

}  // namespace
}  // namespace orv::retrieval_bench
