// The fold of a circle's deltas into live facts (order, forget, correct and
// correct-back, the cap), the store's rendering, and reading a ledger file.
#include "memory/import/circle_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/temp_dir.h"

namespace orv::memory::import::circle {
namespace {

// Builds deltas by hand, folds them and compares the live facts with the lines expected; later
// tests render facts with store_text and read ledger files from a temporary folder. The builders
// leave epoch at its default of 1, so a test that needs another epoch sets it afterwards. Deltas
// pass through keyed() into the id-keyed map that fold() takes, so the order in which a case lists
// them is lost and the fold must work out its own from epoch, seq and id. shown() then flattens
// the result to one string per fact for comparison.
Delta add(std::string id, std::int64_t seq, std::string fact_id, std::string text, std::string who,
          std::int64_t at, std::optional<std::string> tag = std::nullopt) {
  Delta d;
  d.id = std::move(id);
  d.seq = seq;
  d.op = "add";
  d.at = at;
  d.contributor = std::move(who);
  d.fact = Fact{std::move(fact_id), std::move(text), std::move(tag), std::nullopt};
  return d;
}

// Leaves `at` at 0, since the place of a forget in the fold comes from epoch, seq and id, not from
// its time.
Delta forget(std::string id, std::int64_t seq, std::string target, std::string who) {
  Delta d;
  d.id = std::move(id);
  d.seq = seq;
  d.op = "forget";
  d.contributor = std::move(who);
  d.target = std::move(target);
  return d;
}

// Target and fact are both optional here, so a case can build a correct with either half missing.
Delta correct(std::string id, std::int64_t seq, std::optional<std::string> target,
              std::optional<Fact> fact, std::string who, std::int64_t at) {
  Delta d;
  d.id = std::move(id);
  d.seq = seq;
  d.op = "correct";
  d.at = at;
  d.contributor = std::move(who);
  d.target = std::move(target);
  d.fact = std::move(fact);
  return d;
}

// The map sorts by id, and try_emplace keeps the first of two deltas with the same id. The key is
// copied from d.id before d is moved into the value, because a map node builds its key first.
std::map<std::string, Delta> keyed(std::vector<Delta> deltas) {
  std::map<std::string, Delta> out;
  for (auto& d : deltas) out.try_emplace(d.id, std::move(d));
  return out;
}

// "id=text@at/contributor" per live fact, in fold order.
std::vector<std::string> shown(const Folded& folded) {
  std::vector<std::string> out;
  for (const auto& f : folded.facts)
    out.push_back(f.id + "=" + f.text + "@" + std::to_string(f.at) + "/" + f.contributor);
  return out;
}

TEST(CircleFold, FoldCases) {
  struct Case {
    const char* name;
    std::vector<Delta> deltas;
    std::vector<std::string> live;
  };
  // Ownership matters to a forget (u2 cannot remove the fact of u1) but not to a correct (u9
  // replaces it). In the correct-back case d2 takes out "a" and puts in "b" at time 7; d3 takes
  // out "b" and names "a" again, so "a" returns with its text "ay", time 1 and contributor u1, and
  // the "other text" of d3 is not used.
  const std::vector<Case> cases = {
      {"adds sort by time then id",
       {add("d1", 1, "b", "bee", "u1", 5), add("d2", 2, "a", "ay", "u1", 5), add("d3", 3, "c", "sea", "u2", 1)},
       {"c=sea@1/u2", "a=ay@5/u1", "b=bee@5/u1"}},
      {"a later add of the same fact id replaces it",
       {add("d1", 1, "a", "old", "u1", 1), add("d2", 2, "a", "new", "u2", 2)},
       {"a=new@2/u2"}},
      {"the contributor forgets their own fact", {add("d1", 1, "a", "ay", "u1", 1), forget("d2", 2, "a", "u1")}, {}},
      {"a foreign forget leaves the fact live",
       {add("d1", 1, "a", "ay", "u1", 1), forget("d2", 2, "a", "u2")},
       {"a=ay@1/u1"}},
      {"a forget ordered before its add does nothing",
       {add("d2", 2, "a", "ay", "u1", 1), forget("d1", 1, "a", "u1")},
       {"a=ay@1/u1"}},
      {"a correct replaces its target, from anyone",
       {add("d1", 1, "a", "ay", "u1", 1), correct("d2", 2, "a", Fact{"b", "bee", "X", std::nullopt}, "u9", 7)},
       {"b=bee@7/u9"}},
      {"correcting back restores the earlier fact as it was",
       {add("d1", 1, "a", "ay", "u1", 1), correct("d2", 2, "a", Fact{"b", "bee", {}, {}}, "u2", 7),
        correct("d3", 3, "b", Fact{"a", "other text", {}, {}}, "u3", 9)},
       {"a=ay@1/u1"}},
      {"a correct without a fact only takes its target out",
       {add("d1", 1, "a", "ay", "u1", 1), add("d2", 2, "b", "bee", "u1", 2), correct("d3", 3, "a", {}, "u2", 3)},
       {"b=bee@2/u1"}},
      {"a correct without a target adds its fact",
       {correct("d1", 1, {}, Fact{"n", "new", {}, {}}, "u2", 4)},
       {"n=new@4/u2"}},
      {"an add without a fact and a forget without a target change nothing",
       {add("d1", 1, "a", "ay", "u1", 1), [] { Delta d; d.id = "d2"; d.seq = 2; d.op = "add"; return d; }(),
        [] { Delta d; d.id = "d3"; d.seq = 3; d.op = "forget"; d.contributor = "u1"; return d; }()},
       {"a=ay@1/u1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Folded folded = fold(keyed(c.deltas));
    EXPECT_EQ(shown(folded), c.live);
    // Forgotten and replaced facts do not count as dropped; that number is for facts cut by the
    // cap, which no case here reaches.
    EXPECT_EQ(folded.dropped, 0u);
  }
}

TEST(CircleFold, EpochOrdersBeforeSeqAndSeqBeforeId) {
  // The forget comes first by seq but last by epoch.
  Delta later = forget("a0", 1, "f", "u1");
  // The forget now has epoch 2 and seq 1, the add epoch 1 and seq 50. Epoch is compared first, so
  // the forget runs last and nothing stays live.
  later.epoch = 2;
  Delta added = add("z9", 50, "f", "text", "u1", 1);
  EXPECT_EQ(shown(fold(keyed({later, added}))), std::vector<std::string>{});
  // Same epoch: seq decides, not id.
  Delta early = forget("z0", 1, "f", "u1");
  // Both have epoch 1, so the forget with seq 1 runs before the add with seq 50, finds no fact to
  // remove, and the fact stays.
  EXPECT_EQ(shown(fold(keyed({early, added}))), std::vector<std::string>{"f=text@1/u1"});
  // Same epoch and seq: id decides.
  Delta tie_forget = forget("b", 7, "f", "u1");
  // With seq 7 on both sides, id "a" sorts before "b": the add runs first and the forget then
  // removes it.
  Delta tie_add = add("a", 7, "f", "text", "u1", 1);
  EXPECT_EQ(shown(fold(keyed({tie_forget, tie_add}))), std::vector<std::string>{});
}

TEST(CircleFold, KeepsTheNewest5000) {
  std::vector<Delta> deltas;
  // seq rises while `at` falls, so the deltas that come last in the fold carry the oldest facts. A
  // cap that kept the last folded facts instead of the newest by time would fail here.
  for (int i = 0; i < 5003; ++i)
    deltas.push_back(add("d" + std::to_string(i), i, "f" + std::to_string(i), "t", "u", 10'000 - i));
  const Folded folded = fold(keyed(deltas));
  ASSERT_EQ(folded.facts.size(), 5000u);
  EXPECT_EQ(folded.dropped, 3u);
  // at runs 4998..10000; the three oldest (4998, 4999, 5000) go.
  EXPECT_EQ(folded.facts.front().at, 5001);
  EXPECT_EQ(folded.facts.back().at, 10'000);

  // Leaves i from 0 to 4999, exactly 5000 facts: a list at the cap loses nothing.
  deltas.resize(5000);
  EXPECT_EQ(fold(keyed(deltas)).dropped, 0u);
}

TEST(CircleFold, AnyDeliveryOrderFoldsAlike) {
  std::vector<Delta> deltas = {
      add("d1", 1, "a", "ay", "u1", 1), add("d2", 2, "b", "bee", "u2", 2), forget("d3", 3, "a", "u1"),
      correct("d4", 4, "b", Fact{"c", "sea", {}, {}}, "u3", 4), add("d5", 5, "a", "again", "u2", 5),
      correct("d6", 6, "c", Fact{"b", "x", {}, {}}, "u1", 6)};
  const Folded expected = fold(keyed(deltas));
  // Traced: d3 forgets "a", d4 turns "b" into "c", d5 adds "a" again at time 5, and d6 corrects
  // "c" back to "b", which returns as "bee" at time 2 by u2 rather than as "x". Sorted by time,
  // "b" comes before "a".
  EXPECT_EQ(shown(expected), (std::vector<std::string>{"b=bee@2/u2", "a=again@5/u2"}));
  // The fixed seed gives the same number sequence in each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(deltas.begin(), deltas.end(), rng);
    // Compares the live facts themselves, not their shown() lines, which leave out the tag.
    EXPECT_EQ(fold(keyed(deltas)).facts, expected.facts);
  }
}

// Id, time and contributor are fixed because the rendered bullet shows none of them; the cases
// vary text and tag.
LiveFact fact(std::string text, std::optional<std::string> tag = std::nullopt) {
  return LiveFact{"f", std::move(text), std::move(tag), std::nullopt, 0, "u"};
}

TEST(CircleStore, RendersTheHeadingAndOneBulletPerFact) {
  struct Case {
    const char* name;
    std::string circle_name;
    std::vector<LiveFact> facts;
    std::string text;
  };
  const std::string heading = "## Imported memory (circle: Fam, import:circle)\n\n";
  const std::string sixty(60, 'n');
  // Limits are tested from both sides or one past the edge: a tag of 20 is shown and one of 21 is
  // left out while its text stays, and a text of 401 is cut to 400. A bar becomes a slash in the
  // text that holds "scope:self", but stays in "a | b". A fact with nothing left once its comment
  // is removed gives no bullet at all.
  const std::vector<Case> cases = {
      {"no facts", "Fam", {}, heading},
      {"blank name", " \n\t ", {}, "## Imported memory (circle: your circle, import:circle)\n\n"},
      {"name collapsed and cut to 60", " The\n\r Family\t" + std::string(), {},
       "## Imported memory (circle: The Family, import:circle)\n\n"},
      {"name cut", sixty + "xyz", {}, "## Imported memory (circle: " + sixty + ", import:circle)\n\n"},
      {"name without comments", "Fam<!-- )\n## injected -->", {}, heading},
      {"upper-case tag with underscore", "Fam", {fact("likes tea", "MY_PREF")}, heading + "- [MY_PREF] likes tea\n"},
      {"lower-case tag", "Fam", {fact("likes tea", "pref")}, heading + "- likes tea\n"},
      {"tag of 21", "Fam", {fact("t", std::string(21, 'A'))}, heading + "- t\n"},
      {"tag of 20", "Fam", {fact("t", std::string(20, 'A'))}, heading + "- [" + std::string(20, 'A') + "] t\n"},
      {"double bullet", "Fam", {fact("- - two dashes")}, heading + "- two dashes\n"},
      {"white space collapsed", "Fam", {fact("  a\n\nb\t c ")}, heading + "- a b c\n"},
      {"meta separators defused", "Fam", {fact("scope:self | x | y")}, heading + "- scope:self / x / y\n"},
      {"plain bars kept", "Fam", {fact("a | b")}, heading + "- a | b\n"},
      {"empty fact left out", "Fam", {fact(" <!-- gone --> "), fact("kept")}, heading + "- kept\n"},
      {"cut to 400", "Fam", {fact(std::string(401, 'x'))}, heading + "- " + std::string(400, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store_text(c.circle_name, c.facts), c.text);
  }
}

TEST(CircleStore, DisplayNameIsTrimmedAndCutTo80) {
  EXPECT_EQ(display_name("  Fam  "), "Fam");
  // A blank name becomes "a circle" here, while the heading made by store_text says "your circle";
  // the limits differ too, 80 characters here and 60 there.
  EXPECT_EQ(display_name(" \t"), "a circle");
  EXPECT_EQ(display_name(std::string(81, 'n')), std::string(80, 'n'));
  EXPECT_EQ(store_key("c-1"), "memory/imports/circle/c-1/store.md");
  EXPECT_EQ(principal_id("c-1"), "principal:circle:c-1");
}

TEST(CircleLedgerFile, MissingIsEmptyAndBadTextNamesTheFile) {
  testing::TempDir dir;
  // Neither the folder nor the file exists; that reads as success with no deltas.
  auto missing = read_ledger(dir.path() / "no/such/ledger.json");
  ASSERT_TRUE(missing) << missing.error().chain();
  EXPECT_TRUE(missing->deltas.empty());

  // This is well-formed JSON of the wrong shape, a number where the deltas belong, so it has to
  // fail on its type rather than on its syntax.
  const auto bad = dir.write("ledger.json", "{\"deltas\": 5}");
  auto unreadable = read_ledger(bad);
  ASSERT_FALSE(unreadable);
  // rfind with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves the reader's own wording after it open.
  EXPECT_EQ(unreadable.error().message().rfind("ledger " + bad.string() + " unreadable: ", 0), 0u)
      << unreadable.error().message();

  // The array form of the deltas reads too.
  const auto array = dir.write("array.json", R"({"circle_id":"c","deltas":[{"id":"d1","op":"add"}]})");
  auto read = read_ledger(array);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->circle_id, "c");
  ASSERT_EQ(read->deltas.size(), 1u);
  EXPECT_EQ(read->deltas.begin()->first, "d1");

  // A folder where the file should be is a read failure, not an empty ledger.
  std::filesystem::create_directories(dir.path() / "dir.json");
  EXPECT_FALSE(read_ledger(dir.path() / "dir.json"));
}

}  // namespace
}  // namespace orv::memory::import::circle
