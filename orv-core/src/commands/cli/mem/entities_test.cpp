// The printed forms of `mem entities`: the kinds option, the list lines, the
// page's cuts and the lookup lines at their limits.
#include "cli/mem/entities.h"

#include <gtest/gtest.h>

#include "memory/entity_pages.h"
#include "memory/entity_read.h"

namespace orv::cli::mem {
namespace {

namespace ent = memory::entities;
using Strings = std::vector<std::string>;

// Compares the printed forms with exact expected strings, built from hand-made rows without a
// database. Each limit is tested with one item or character more than fits, so an off-by-one in
// either direction changes the text. JSON is compared as a string too, which fixes the key order
// and the closing line feed.
TEST(EntitiesKinds, SplitAtCommasTrimmedEmptyDropped) {
  struct Case {
    const char* kinds;
    Strings want;
  };
  // The first two rows show that both an empty option and one made only of commas and blanks give
  // an empty list, not a list holding an empty string.
  const Case cases[] = {
      {"", {}},
      {",, ,", {}},
      {" , org ,,", {"org"}},
      {"person,org", {"person", "org"}},
      {" project ", {"project"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_kinds(c.kinds), c.want) << c.kinds;
}

TEST(EntitiesListText, PlainAndRankedLines) {
  EXPECT_EQ(list_text({}), "no entities \u2014 run `mem entities scan`\n");
  EXPECT_EQ(ranked_text({}), "no entities with live mentions \u2014 run `mem entities scan`\n");
  EXPECT_EQ(list_text({{3, "Robert Smith", "person", {"Bob", "Rob"}, 4}, {9, "Acme", "org", {}, 1}}),
            "[4 mentions] #3 Robert Smith <person> (aka Bob, Rob)\n"
            "[1 mentions] #9 Acme <org>\n");
  // The two scores test the padding and the rounding, and the second row's missing date must print
  // as "-".
  EXPECT_EQ(ranked_text({{3, "Robert Smith", "person", 4, "2026-01-02 00:00:00", 3.5},
                         {9, "Acme", "org", 1, std::nullopt, 123.456}}),
            "[  3.50 \u00b7 4 mentions \u00b7 last 2026-01-02 00:00:00] #3 Robert Smith <person>\n"
            "[123.46 \u00b7 1 mentions \u00b7 last -] #9 Acme <org>\n");
}

// Leaves the dates and other optional fields unset, so a test sets just the ones it is about, and
// the JSON test sees null for the rest.
ent::EntityFact fact(std::string id, std::string text) {
  ent::EntityFact f;
  f.chunk_id = std::move(id);
  f.path = "MEMORY.md";
  f.text = std::move(text);
  return f;
}

TEST(EntitiesPageText, LinesCutsAndTheFirst25Facts) {
  ent::EntityPage p;
  p.id = 7;
  p.canonical = "Robert Smith";
  p.kind = "person";
  p.aliases = {"Bob", "smith"};
  p.mentions.total = 3;
  p.mentions.by_host = {{"mail.example.com", 2}, {"unknown", 1}};
  p.relations = {{9, "Acme", "org", "works_at", "out", "high", "c1"}, {11, "Jane", "person", "reports_to", "in",
                                                                        std::nullopt, std::nullopt}};
  // The state comes first and the note last; page_text puts the note in brackets after the state.
  p.open_loops = {"unmeasured", {}, "not checked"};
  // 141 characters of two bytes each on the first line, then a second line.
  std::string long_line;
  for (int i = 0; i < 141; ++i) long_line += "\u00e9";
  // This fact meets several rules at once: the cut at 140 characters, the dropped second line,
  // valid_at winning over created_at, and the superseded mark.
  ent::EntityFact dated = fact("a", long_line + "\nnot shown");
  dated.valid_at = "2026-02-01";
  dated.created_at = "2026-01-01";
  dated.invalid_at = "2026-03-01";
  ent::EntityFact created = fact("b", "second");
  created.created_at = "2026-01-05";
  p.facts = {dated, created};
  // With the two facts above this makes 26, one more than the page lists.
  for (int i = 0; i < 24; ++i) p.facts.push_back(fact("f" + std::to_string(i), "fact " + std::to_string(i)));

  const std::string text = page_text(p);
  std::string cut;
  // Two-byte letters expose a cut made by bytes, which would keep only 70 of them.
  for (int i = 0; i < 140; ++i) cut += "\u00e9";
  std::string want =
      "#7 Robert Smith <person>  aka Bob, smith\n"
      "3 mentions \u00b7 last -\n"
      "  mail.example.com: 2\n"
      "  unknown: 1\n"
      "relations:\n"
      "  \u2192 works_at Acme <org>\n"
      "  \u2190 reports_to Jane <person>\n"
      "open loops: unmeasured (not checked)\n"
      "facts (26):\n"
      "  [2026-02-01] " + cut + " (superseded)\n"
      "  [2026-01-05] second\n";
  // Two of the 25 places are taken by the facts written out above, so 23 of these 24 appear, and
  // "fact 23" is left out.
  for (int i = 0; i < 23; ++i) want += "  [-] fact " + std::to_string(i) + "\n";
  EXPECT_EQ(text, want);

  // No aliases, relations or note: those parts are left out.
  ent::EntityPage bare;
  // The other fields keep their defaults, which shows a total of 0 printed beside a known last
  // date.
  bare.id = 1;
  bare.canonical = "Acme";
  bare.kind = "org";
  bare.mentions.last_at = "2026-01-01";
  bare.open_loops = {"ok", {}, std::nullopt};
  EXPECT_EQ(page_text(bare), "#1 Acme <org>\n0 mentions \u00b7 last 2026-01-01\nopen loops: ok\nfacts (0):\n");
}

TEST(EntitiesLookupText, ResolvedAndUnknownNamesAndTheFirstFiveFacts) {
  std::vector<ent::EntityFact> facts;
  // At 121 characters the first line is one over the limit, so exactly the last x must go, along
  // with the second line.
  facts.push_back(fact("c0", std::string(121, 'x') + "\nrest"));
  // Six more facts make seven: the heading must say 7 while only c0 to c4 are listed.
  for (int i = 1; i < 7; ++i) facts.push_back(fact("c" + std::to_string(i), "f" + std::to_string(i)));
  const std::vector<ent::NameLookup> hits = {
      {"Bob", ent::EntityRef{7, "Robert Smith", "person"}, facts},
      {"Nobody", std::nullopt, {}},
  };
  EXPECT_EQ(lookup_text(hits),
            "Bob \u2192 #7 Robert Smith <person> \u2014 7 fact(s)\n"
            "    [chunk:c0] " + std::string(120, 'x') + "\n"
            "    [chunk:c1] f1\n    [chunk:c2] f2\n    [chunk:c3] f3\n    [chunk:c4] f4\n"
            "Nobody \u2192 no memory of this name\n");

  std::vector<ent::NameLookup> one = {{"Bob", ent::EntityRef{7, "Robert Smith", "person"}, {fact("c1", "t")}}};
  // Setting just these two shows them as values among the nulls of the unset fields.
  one[0].facts[0].importance = 0.5;
  one[0].facts[0].scope = "web";
  EXPECT_EQ(lookup_json(one),
            R"({"hits":[{"facts":[{"chunk_id":"c1","created_at":null,"importance":0.5,"invalid_at":null,)"
            R"("path":"MEMORY.md","scope":"web","tag":null,"text":"t","valid_at":null}],"name":"Bob",)"
            R"("resolved":{"canonical":"Robert Smith","id":7,"kind":"person"}}]})"
            "\n");
  // No hits still give a complete JSON object, unlike lookup_text, which returns an empty string
  // for the same input.
  EXPECT_EQ(lookup_json({}), "{\"hits\":[]}\n");
}

}  // namespace
}  // namespace orv::cli::mem
