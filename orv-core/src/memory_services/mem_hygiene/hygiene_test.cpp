// The hygiene report over a real memory.db: which facts count, the text and
// JSON reports, the scope families, the eras and the row order.
#include "mem_hygiene/hygiene.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::mem_hygiene {
namespace {

// Checks the report end to end against a real database file, and the scope and ordering helpers on
// plain values. Fixture tests insert facts through add, then either capture the printed output
// with report or call the query functions directly on the open database. The text and JSON tests
// share the mixed population of add_seven, so a change to one of its facts moves the expected
// numbers in both. Expected text is written out in full, which makes spacing and wording part of
// what is tested.
struct Fact {
  const char* text;
  // The defaults from here on describe a live personal fact of the later era under the web scope,
  // so a test names just the fields that matter to it.
  const char* tag = "PREF";  // nullptr: no tag
  const char* scope = "web";
  const char* created_at = "2026-08-01 10:00:00";
  int archived = 0;
  // nullptr is stored as NULL, which is what makes the fact live.
  const char* invalid_at = nullptr;
};

class HygieneTest : public testing::MemoryDbTest {
 protected:
  // Binds the id to ?1, which fills the hash column as well, and turns a null tag or invalid_at
  // into an SQL NULL.
  void add(const Fact& f) {
    // The counter keeps growing even when a test empties the table, so ids never repeat within a
    // test.
    const std::string id = "f:" + std::to_string(++next_id_);
    auto done = db_->with([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, "
          "chunk_tag, scope, created_at, archived, invalid_at) "
          "VALUES (?1, 'MEMORY.md', 1, 1, ?2, ?1, 'm', ?3, ?4, ?5, ?6, ?7)",
          id, f.text, f.tag ? std::optional<std::string>(f.tag) : std::nullopt, f.scope,
          f.created_at, f.archived,
          f.invalid_at ? std::optional<std::string>(f.invalid_at) : std::nullopt);
    });
    // A failed ASSERT returns from add only; the calling test is marked failed but carries on.
    ASSERT_TRUE(done) << done.error().chain();
  }

  // Seven live personal facts, three of which do not stand alone (the first
  // under three rules), beside facts that must never count. Facts matching
  // one rule are inserted in created_at order, so the examples (which have
  // no ORDER BY) come out in that order whichever way SQLite walks them.
  void add_seven() {
    // Matches the heading, token and tag rules at once, and its stamp is the last second of the
    // earlier era.
    add({.text = "# Home\nLives in Lisbon [PREF] scope:web",
         .tag = "IDENTITY",
         .scope = "capture:ide:cursor",
         .created_at = "2026-06-30 23:59:59"});
    // Flagged by its opening words, with the capital letter showing that case is ignored. It takes
    // the default web scope.
    add({.text = "As mentioned, runs on Sundays",
         .tag = "USER",
         .created_at = "2026-01-05 09:00:00"});
    // The first second of the later era, so the boundary is tested from both sides. Its scope
    // folds into the same family as the first fact's.
    add({.text = "Prefers green tea (from earlier chat)",
         .scope = "capture:ide:claude",
         .created_at = "2026-07-01 00:00:00"});
    // A near miss: the pattern needs an opening parenthesis before "from earlier", so this fact
    // stands alone and makes web 1 of 2.
    add({.text = "Said from earlier that dogs are fine", .tag = "USER"});
    // The blank scope must show up as "(none)".
    add({.text = "Drinks coffee black", .scope = "  ", .created_at = "2026-07-02 08:00:00"});
    add({.text = "Owns a red bike",
         .tag = "IDENTITY",
         .scope = "import:chatgpt",
         .created_at = "2026-05-01 12:00:00"});
    add({.text = "Works at a bakery",
         .tag = "USER",
         .scope = "import:chatgpt",
         .created_at = "2026-09-01 12:00:00"});
    // This fact and the three after it match at least one rule, and each is kept out for a single
    // reason: archived, invalidated, another tag, no tag. If one part of the population filter
    // were lost, the expected counts would change.
    add({.text = "# Old heading [PREF]", .archived = 1});
    add({.text = "we discussed this conversation",
         .tag = "IDENTITY",
         .invalid_at = "2026-03-01 00:00:00"});
    add({.text = "# Decided [DECISION]", .tag = "DECISION"});
    add({.text = "scope:web as mentioned", .tag = nullptr});
  }

  // Returns what was printed, even when the run failed, because EXPECT does not stop the function
  // and a string has to be returned.
  std::string report(Switches switches) {
    std::ostringstream out;
    // Opens the file by path as a second handle beside the fixture's own, so the rows added
    // earlier must be visible through the file.
    const Status done = run(dir_.path() / "memory.db", switches, out);
    EXPECT_TRUE(done) << done.error().chain();
    return out.str();
  }

  int next_id_ = 0;
};

// Repeated here rather than shared with the report, so an accidental change to the printed note
// fails the text test.
constexpr const char* kClosing =
    "\n"
    "  This is a RANKING number, not a tidiness one: the reranker scores the stored\n"
    "  string, and F25 measured a polluted twin beating its own clean fact 0.736 to\n"
    "  0.294. But read the era split first \u2014 `emit_chunk` already extracts scope/tag\n"
    "  into COLUMNS and calls `strip_provenance` on what it stores, so the bulk of\n"
    "  this is a backlog that stopped growing, not an ongoing defect.\n"
    "  Do NOT bulk-rewrite it: retiring 1,555 chunks in one pass on 2026-08-21\n"
    "  dropped recall@5 from 0.911 to 0.711 and had to be reverted.\n";

TEST_F(HygieneTest, TextReportOfSevenFacts) {
  add_seven();
  // Percentages are truncated: 1 of 7 is 14, 2 of 7 is 28 and 3 of 7 is 42. The rule counts add up
  // to 5 while only 3 facts are flagged, because the first fact is under three rules.
  const std::string head =
      "Does a stored fact stand alone for a stranger?\n"
      "\n"
      "  7 personal facts (IDENTITY / PREF / USER, live)\n"
      "\n"
      "      1   14%  markdown heading\n"
      "      1   14%  internal scope token\n"
      "      1   14%  extractor tag marker\n"
      "      2   28%  conversational deixis\n"
      "\n"
      "  3 of 7 (42%) carry at least one.\n";
  // The earlier era holds the Lisbon, Sunday and bike facts, two of them flagged, so 200 / 3 gives
  // 66. The other four, one flagged, give 25.
  const std::string eras =
      "\n"
      "  by era \u2014 the chunker began stripping provenance at ingest (P3b) in July:\n"
      "    before 2026-07 (pre-P3b)      2 of 3     (66%)\n"
      "    2026-07 onward                1 of 4     (25%)\n";
  EXPECT_EQ(report({}), head + eras + kClosing);

  // Three families tie at 2 and follow by name. "(none)" comes last because its total is 1,
  // although its parenthesis sorts before the letters.
  const std::string by_scope =
      "\n"
      "  by scope family:\n"
      "      2 of     2  100%  capture:ide\n"
      "      0 of     2    0%  import:chatgpt\n"
      "      1 of     2   50%  web\n"
      "      0 of     1    0%  (none)\n";
  // The first fact is the example for three rules, with its line feed shown as a space.
  const std::string examples =
      "\n"
      "  markdown heading \u2014 the fact carries the SECTION it was chunked from, so the reranker "
      "scores the heading too. NOTE this rule OVER-COUNTS: a PROSE chunk keeps its header on "
      "purpose "
      "(`with_header_prefix`) because a paragraph needs the context a bullet does not. Read it "
      "with the "
      "era split below \u2014 the fixable population is the pre-P3b one.\n"
      "      # Home Lives in Lisbon [PREF] scope:web\n"
      "\n"
      "  internal scope token \u2014 `scope:web` / `scope:workbench:\u2026` is a routing key, not "
      "something a person says. F7 removed it from what users SEE; this is the same taxonomy still "
      "sitting in what they are stored AS.\n"
      "      # Home Lives in Lisbon [PREF] scope:web\n"
      "\n"
      "  extractor tag marker \u2014 `[PREF]` / `[DECISION]` / `[DONE]` are the extractor talking "
      "to "
      "itself.\n"
      "      # Home Lives in Lisbon [PREF] scope:web\n"
      "\n"
      "  conversational deixis \u2014 \"this conversation\", \"we discussed\", \"from earlier\" "
      "\u2014 "
      "the fact points at a context the reader does not have. This is the mode F25 was filed on, "
      "and "
      "it is now the RAREST of the four.\n"
      "      As mentioned, runs on Sundays\n"
      "      Prefers green tea (from earlier chat)\n"
      "\n";
  // Scope families come first, then examples, then eras, whatever order the switches are set in.
  EXPECT_EQ(report({.examples = true, .by_scope = true}),
            head + by_scope + examples + eras + kClosing);
}

TEST_F(HygieneTest, JsonReportOfSevenFacts) {
  add_seven();
  // Examples are requested too, to show that they leave the JSON unchanged.
  const std::string with_scope = report({.json = true, .examples = true, .by_scope = true});
  // Checks the layout that parsing would hide: two-space indentation and keys in alphabetical
  // order, so "count" precedes "rule".
  EXPECT_TRUE(with_scope.starts_with("{\n  \"by_rule\": [\n    {\n      \"count\": 1,\n"))
      << with_scope;
  EXPECT_TRUE(with_scope.ends_with("\n}\n")) << with_scope;
  // Comparing parsed values ignores spacing and key order but still checks the order of the array
  // rows.
  EXPECT_EQ(nlohmann::json::parse(with_scope), nlohmann::json::parse(R"js({
    "by_rule": [{"count": 1, "rule": "markdown heading"}, {"count": 1, "rule": "internal scope token"},
                {"count": 1, "rule": "extractor tag marker"}, {"count": 2, "rule": "conversational deixis"}],
    "by_scope": [{"not_standing_alone": 2, "personal_facts": 2, "scope": "capture:ide"},
                 {"not_standing_alone": 0, "personal_facts": 2, "scope": "import:chatgpt"},
                 {"not_standing_alone": 1, "personal_facts": 2, "scope": "web"},
                 {"not_standing_alone": 0, "personal_facts": 1, "scope": "(none)"}],
    "not_standing_alone": 3, "personal_facts": 7, "rate": 0.43})js"));

  const auto plain = nlohmann::json::parse(report({.json = true}));
  // Without the switch the key is absent, not an empty array.
  EXPECT_FALSE(plain.contains("by_scope"));
  EXPECT_EQ(plain.at("rate").get<double>(), 0.43);
}

TEST_F(HygieneTest, JsonRateRoundsHalvesAwayFromZero) {
  add({.text = "# one heading"});
  // Seven unflagged facts beside one heading make the population eight.
  for (int i = 0; i < 7; ++i) add({.text = "clean"});
  // 1 of 8 is 0.125: away from zero gives 0.13, to even would give 0.12.
  EXPECT_EQ(nlohmann::json::parse(report({.json = true})).at("rate").get<double>(), 0.13);
}

TEST_F(HygieneTest, FactUnderThreeRulesCountsOnceInTheTotal) {
  add({.text = "# Home\nLives in Lisbon [PREF] scope:web", .tag = "IDENTITY"});
  add({.text = "Plain fact", .tag = "USER"});
  for (const HygieneRule& rule : HYGIENE_RULES) {
    auto n = count_rule(*db_, rule);
    ASSERT_TRUE(n) << n.error().chain();
    // The text hits the heading, tag and token rules, so only the deixis rule may count zero.
    EXPECT_EQ(*n, rule.name == std::string_view("conversational deixis") ? 0 : 1) << rule.name;
  }
  EXPECT_EQ(count_flagged(*db_), 1);
  EXPECT_EQ(count_personal(*db_), 2);
}

TEST_F(HygieneTest, WhichTextsMatchWhichRule) {
  struct Case {
    const char* text;
    const char* rule;  // nullptr: stands alone
  };
  // Pairs matches with near misses: a hash counts only at the start of the text, a blank after
  // "scope:" breaks the token, and an unknown tag is ignored. The mixed-case rows rely on LIKE
  // ignoring ASCII case.
  const Case cases[] = {
      {"Likes tea (from earlier talk)", "conversational deixis"},
      {"Likes tea (FROM EARLIER talk)", "conversational deixis"},
      {"Likes tea from earlier talk", nullptr},
      {"You asked about the tea", "conversational deixis"},
      {"In This Conversation he said so", "conversational deixis"},
      {"## Tea", "markdown heading"},
      {"Tea # is not a heading", nullptr},
      {"Routed via scope:workbench:abc", "internal scope token"},
      {"scope: web with a blank", nullptr},
      {"Tagged [gotcha] low case", "extractor tag marker"},
      {"Tagged [NOTE] unknown", nullptr},
  };
  for (const Case& c : cases) {
    // One fact is in the table at a time and the loop empties it again, so each count can only be
    // 0 or 1.
    add({.text = c.text});
    // Checks the other rules as well, so a text that matches an additional rule fails too.
    for (const HygieneRule& rule : HYGIENE_RULES) {
      const bool want = c.rule != nullptr && rule.name == std::string_view(c.rule);
      EXPECT_EQ(count_rule(*db_, rule), want ? 1 : 0) << c.text << " / " << rule.name;
    }
    EXPECT_EQ(count_flagged(*db_), c.rule ? 1 : 0) << c.text;
    ::orv::testing::exec(*db_, "DELETE FROM memory_chunks");
  }
}

TEST_F(HygieneTest, ExamplesAreTwoExcerptsForRulesThatCount) {
  // Longer than 96 characters, with a line feed and a two-byte letter ahead of the cut.
  const std::string long_text =
      "As mentioned\nthe caf\u00e9 on the corner opens at eight, closes at six, and serves the "
      "best "
      "pastries in town on Saturday";
  add({.text = long_text.c_str()});
  add({.text = "You asked about her sister"});
  // A third match, there to go beyond the limit of two.
  add({.text = "We discussed the move"});

  // Index 3 is the deixis rule; reordering the table would change which rule is tested here.
  auto examples = rule_examples(*db_, HYGIENE_RULES[3]);
  ASSERT_TRUE(examples) << examples.error().chain();
  // 96 characters (the é is one), with the line feed made a space.
  const std::string cut =
      "As mentioned the caf\u00e9 on the corner opens at eight, closes at six, and serves the best "
      "pastries ";
  EXPECT_EQ(*examples, (std::vector<std::string>{cut, "You asked about her sister"}));

  const std::string text = report({.examples = true});
  EXPECT_NE(text.find("  conversational deixis \u2014 \"this conversation\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n      " + cut + "\n      You asked about her sister\n\n"),
            std::string::npos)
      << text;
  // The third match must not be listed even though it is counted.
  EXPECT_EQ(text.find("We discussed the move"), std::string::npos) << text;
  // The search includes the dash because the bare rule name still appears in the count table with
  // 0.
  EXPECT_EQ(text.find("markdown heading \u2014"), std::string::npos) << text;
}

TEST_F(HygieneTest, EmptyMemoryPrintsOneLineInEveryMode) {
  const std::string line =
      "no personal facts stored yet \u2014 nothing to check, which is not the same as clean\n";
  EXPECT_EQ(report({}), line);
  // Facts that are archived, hidden or not personal are not the population.
  add({.text = "# archived", .archived = 1});
  add({.text = "# hidden", .invalid_at = "2026-01-01 00:00:00"});
  add({.text = "# a decision", .tag = "DECISION"});
  add({.text = "# untagged", .tag = nullptr});
  // The last entry sets json, examples and by_scope by position, so reordering those fields would
  // not be noticed here.
  for (const Switches s : {Switches{}, Switches{.json = true}, Switches{true, true, true}})
    EXPECT_EQ(report(s), line);
}

TEST_F(HygieneTest, UnopenableDatabaseIsAnErrorAndPrintsNothing) {
  std::ostringstream out;
  // Passes the directory itself, which cannot be opened as a database file. Opening comes before
  // any output, so the stream must stay empty.
  EXPECT_FALSE(run(dir_.path(), {}, out));
  EXPECT_EQ(out.str(), "");
}

TEST(HygieneScopes, ScopeFamily) {
  // Pieces after the second are dropped, surrounding blanks and line feeds are trimmed, and "a:"
  // keeps its colon because no second one follows.
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"capture:ide:cursor", "capture:ide"},
      {"capture:ide:claude:extra", "capture:ide"},
      {"  import:chatgpt \n", "import:chatgpt"},
      {"web", "web"},
      {"a:", "a:"},
      {std::nullopt, "(none)"},
      {"", "(none)"},
      {"  ", "(none)"},
  };
  for (const auto& [scope, family] : cases)
    EXPECT_EQ(scope_family(scope), family) << scope.value_or("null");
}

TEST(HygieneScopes, FoldSumsFamiliesAndOrdersByTotalThenName) {
  // The NULL and blank scopes fold together to 2 + 1 = 3 facts with 1 flagged, and the two
  // capture:ide rows to 1 + 2 = 3 with 2 flagged.
  const ScopeRow rows[] = {
      {"web", 1, 1}, {"capture:ide:b", 1, 0}, {std::nullopt, 2, 1}, {"capture:ide:a", 2, 2},
      {"  ", 1, 0},  {"import:x", 3, 0},
  };
  // Three families tie at 3, so byte order decides: the parenthesis, then c, then i.
  const std::vector<ScopeFamilyCount> want = {
      {"(none)", 3, 1}, {"capture:ide", 3, 2}, {"import:x", 3, 0}, {"web", 1, 1}};
  const auto got = fold_scope_families(rows);
  // Stops on a size mismatch, as the loop below would otherwise index past the end.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].scope, want[i].scope) << i;
    EXPECT_EQ(got[i].personal_facts, want[i].personal_facts) << i;
    EXPECT_EQ(got[i].not_standing_alone, want[i].not_standing_alone) << i;
  }
}

TEST(HygieneRowOrder, LargestCountFirstThenLabel) {
  // "b" is placed before "a" with an equal count, so keeping the input order for ties would fail.
  std::vector<RuleCount> rows = {{"b", 2}, {"a", 2}, {"c", 5}};
  order_rows(rows);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rule, "c");
  EXPECT_EQ(rows[0].count, 5);
  EXPECT_EQ(rows[1].rule, "a");
  EXPECT_EQ(rows[2].rule, "b");
  EXPECT_EQ(rows[2].count, 2);
}

}  // namespace
}  // namespace orv::mem_hygiene
