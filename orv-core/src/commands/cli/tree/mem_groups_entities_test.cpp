// Parsing and reading of `mem entities`: defaults, signed and size fields,
// kinds, the page id and lookup names, through the whole command tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mem_groups_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing::mem_groups;
using testing::Words;

// The tests parse words for the entity verbs and compare the typed values, moving from defaults to
// number ranges and then to text. They keep apart three kinds of field that look alike on the
// command line: those with a default, those that stay absent until given, and the list of lookup
// names, which may be empty. Options that are used together are still parsed independently of each
// other.
TEST(MemEntitiesTree, VerbsAloneRunWithTheirDefaults) {
  auto scan = entities<mem_entities_cmd::Scan>({"scan"});
  EXPECT_FALSE(scan.no_llm);
  EXPECT_EQ(scan.max_llm_pairs, 40u);
  EXPECT_FALSE(scan.json);
  auto rel = entities<mem_entities_cmd::Relations>({"relations"});
  EXPECT_EQ(rel.min_shared, 2);
  EXPECT_EQ(rel.limit, 10u);
  EXPECT_FALSE(rel.json);
  auto list = entities<mem_entities_cmd::List>({"list"});
  EXPECT_EQ(list.limit, 20u);
  EXPECT_FALSE(list.ranked);
  EXPECT_EQ(list.kinds, "");
  EXPECT_FALSE(list.json);
  auto look = entities<mem_entities_cmd::Lookup>({"lookup"});
  // Lookup parses with no names and no text, so rejecting an empty request is not the parser's
  // work.
  EXPECT_TRUE(look.names.empty());
  EXPECT_FALSE(look.text);
  // `top` has no default and stays absent, while `top_k` always holds a number, 8 unless given;
  // the two must not be mixed up.
  EXPECT_FALSE(look.top);
  EXPECT_EQ(look.kinds, "");
  EXPECT_EQ(look.top_k, 8u);
  EXPECT_FALSE(look.json);
  EXPECT_TRUE(entities<mem_entities_cmd::Clear>({"clear", "--json"}).json);
  EXPECT_TRUE(contains(help_of({"entities", "list", "--help"}), "[default: 20]"));
}

TEST(MemEntitiesTree, SignedAndSizeFieldsTakeTheirOwnRange) {
  // This field is signed, so -1 is a valid value; the unsigned `--limit` refuses the same text
  // below.
  EXPECT_EQ(entities<mem_entities_cmd::Relations>({"relations", "--min-shared=-1"}).min_shared, -1);
  EXPECT_EQ(entities<mem_entities_cmd::Scan>({"scan", "--max-llm-pairs", "+7", "--no-llm"}).max_llm_pairs, 7u);
  expect_refused({"entities", "relations", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>'");
  expect_refused({"entities", "lookup", "--top", "ten"}, "--top <TOP>");
  expect_refused({"entities", "list", "--limit", "5", "--limit", "6"}, "cannot be used multiple times");
  // The comparison with an optional is true only when it holds 5, so an absent value would fail
  // too.
  EXPECT_EQ(entities<mem_entities_cmd::Lookup>({"lookup", "--top", "5"}).top, 5u);
}

TEST(MemEntitiesTree, KindsDoNotNeedTheirCompanionFlag) {
  // `--kinds` neither requires `--ranked` nor switches it on.
  auto list = entities<mem_entities_cmd::List>({"list", "--kinds", "person"});
  EXPECT_EQ(list.kinds, "person");
  EXPECT_FALSE(list.ranked);
}

TEST(MemEntitiesTree, PageNeedsAWholeNumberId) {
  auto page = entities<mem_entities_cmd::Page>({"page", "42", "--json"});
  EXPECT_EQ(page.id, 42);
  EXPECT_TRUE(page.json);
  // The id has no default, so leaving it out is an error, as is a word that is not a number.
  expect_refused({"entities", "page"}, "<ID>");
  expect_refused({"entities", "page", "abc"}, "invalid value 'abc' for '<ID>'");
}

TEST(MemEntitiesTree, LookupNamesStayWholeAndInOrder) {
  auto look = entities<mem_entities_cmd::Lookup>({"lookup", "alice", "bob", "--top-k", "3"});
  // Each positional word becomes one element in typed order, and `--top-k` with its 3 stays out of
  // the list.
  EXPECT_EQ(look.names, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(look.top_k, 3u);
  // The bracketed text is one shell word and stays one element: the parser neither decodes JSON
  // nor splits at the comma, so the list has size 1 here and 2 above.
  auto json = entities<mem_entities_cmd::Lookup>({"lookup", "[\"alice\",\"bob\"]", "--text", "Met Carol"});
  EXPECT_EQ(json.names, (std::vector<std::string>{"[\"alice\",\"bob\"]"}));
  EXPECT_EQ(json.text, "Met Carol");
  expect_refused({"entities", "clear", "extra"}, "unexpected argument 'extra'");
}

}  // namespace
}  // namespace orv::cli
