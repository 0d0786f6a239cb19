// Search rows made into display texts, age labels and injection
// candidates, over hand-built rows and the built-in inject policy.
#include "daemon_search/search_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "memory/age_label.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::daemon_search {
namespace {

using json = nlohmann::json;

TEST(CleanMemoryText, PrefixesAndMarkersComeOff) {
  // The cases pair each prefix that comes off with near misses that must stay. "- scope:web |
  // [USER_NAME] Ada" passes through all three later steps in turn: bullet, scope label, marker.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"## Preferences - - [PREF] Likes green tea", "Likes green tea"},
      {"  - - nested bullets  ", "nested bullets"},
      {"scope:capture:ide | the rest | more", "the rest | more"},
      {"- scope:web | [USER_NAME] Ada", "Ada"},
      // After a scope label the bullet loop stops: a dash behind it stays.
      {"scope:web | - still here", "- still here"},
      {"scope:web", "scope:web"},
      {"## Heading without a separator", "## Heading without a separator"},
      {"# One hash - not a heading line", "# One hash - not a heading line"},
      {"[Pref] lower-case marker stays", "[Pref] lower-case marker stays"},
      {"[] empty marker stays", "[] empty marker stays"},
      {"[A1] digit marker stays", "[A1] digit marker stays"},
      {"[PREF]no blank after it", "[PREF]no blank after it"},
      {"[A] one letter", "one letter"},
      {"-", "-"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_memory_text(c.in), c.out) << c.in;
}

TEST(DisplayText, OneCleanLineOfAtMost280Characters) {
  // The text is JSON rather than a string, so that a number and a null can stand in its place;
  // both must show as empty.
  struct Case {
    json text;
    std::string out;
  } cases[] = {
      {std::string(300, 'a'), std::string(280, 'a')},
      {std::string(280, 'b'), std::string(280, 'b')},
      {"\n\n\n", ""},
      {"- first line\nsecond line", "first line second line"},
      {7, ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(json{{"text", c.text}}), c.out) << c.text;
  // A row without "text" and a row that is not an object at all take the same empty path, without
  // throwing.
  EXPECT_EQ(display_text(json::object()), "");
  EXPECT_EQ(display_text(json("not a row")), "");

  // Each "é" takes two bytes in UTF-8, so the text has 300 characters in 600 bytes. A cut at 280
  // bytes would leave only 140 characters, and a cut at an odd byte would split one.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "é";
  const std::string shown = display_text(json{{"text", accented}});
  EXPECT_EQ(util::utf8_length(shown), 280u);
  EXPECT_TRUE(util::is_valid_utf8(shown));
}

TEST(RowToInjectCandidate, DemotedRowsScoreZeroAndOnlyLiveOnesAreLifted) {
  // A null argument leaves the key out of the row altogether, so an absent value can be told from
  // a mistyped one such as the text "true".
  auto make = [](json raw, json pinned, json tag, json breakdown) {
    json row{{"text", "[PREF] Likes tea"}};
    if (!raw.is_null()) row["raw_vector_sim"] = raw;
    if (!pinned.is_null()) row["pinned"] = pinned;
    if (!tag.is_null()) row["chunk_tag"] = tag;
    if (!breakdown.is_null()) row["score_breakdown"] = breakdown;
    return row;
  };
  // One multiplier per object, so that each kind of demotion is tested alone: a duplicate may be
  // lifted again, a superseded row may not.
  const json dup{{"dup_mult", 0.5}};
  const json superseded{{"superseded_mult", 0.5}};
  // The 0.76 expected in several cases is the floor of the built-in policy. Similarities of 0.76
  // and 0.7599 test both sides of the limit, and the lower one is not lifted.
  struct Case {
    std::string name;
    json row;
    double score;
  } cases[] = {
      {"superseded, pinned", make(0.9, true, "PREF", superseded), 0.0},
      {"duplicate, pinned, at 0.80: lifted to the floor", make(0.80, true, nullptr, dup), 0.76},
      {"duplicate, pinned, at 0.70: stays zero", make(0.70, true, nullptr, dup), 0.0},
      {"duplicate, pinned, exactly at the floor", make(0.76, true, nullptr, dup), 0.76},
      {"duplicate, pinned, just below the floor", make(0.7599, true, nullptr, dup), 0.0},
      {"duplicate, tagged PREF", make(0.80, nullptr, "PREF", dup), 0.76},
      {"duplicate, tagged IDENTITY, pinned false", make(0.80, false, "IDENTITY", dup), 0.76},
      {"duplicate, tagged USER", make(0.80, nullptr, "USER", dup), 0.76},
      {"duplicate, tagged pref in lower case", make(0.80, nullptr, "pref", dup), 0.0},
      {"duplicate, tagged DECISION", make(0.80, nullptr, "DECISION", dup), 0.0},
      {"duplicate, pinned as text", make(0.80, "true", nullptr, dup), 0.0},
      {"live, pinned, above the floor keeps its own", make(0.91, true, nullptr, nullptr), 0.91},
      {"live, pinned, below the floor keeps its own", make(0.70, true, nullptr, nullptr), 0.70},
      {"live, untagged", make(0.50, nullptr, nullptr, json{{"dup_mult", 1.0}}), 0.50},
      {"no similarity, pinned", make(nullptr, true, "PREF", nullptr), 0.0},
      {"similarity as text", make("0.9", true, nullptr, nullptr), 0.0},
  };
  // The case name is printed on failure, since the scores alone would not tell which row went
  // wrong.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(row_to_inject_candidate(c.row).score, c.score) << c.name;
}

TEST(RowToInjectCandidate, FieldsComeFromTheirKeys) {
  // The text needs three cleaning steps: the heading goes up to the first " - ", then the second
  // dash as a bullet, then the "[USER] " marker.
  const json full{{"text", "## Home - - [USER] Lives by the sea"},
                  {"raw_vector_sim", 0.8},
                  {"chunk_scope", "capture:ide:orv"},
                  {"created_at", "2026-03-01 10:00:00"},
                  {"score_breakdown", {{"key_hit", {{"fact_cosine", 0.66}, {"key_text", "k"}}}}}};
  const auto c = row_to_inject_candidate(full);
  // Comparing the whole struct also catches a field that was filled when it should not have been.
  // The row is neither pinned nor tagged, so the score is its plain similarity.
  EXPECT_EQ(c, (inject_select::InjectCandidate{.fact_cosine = 0.66,
                                               .text = "Lives by the sea",
                                               .chunk_scope = "capture:ide:orv",
                                               .created_at = "2026-03-01 10:00:00",
                                               .score = 0.8}));

  // Values of the wrong type must behave as if their keys were absent. There is no
  // "raw_vector_sim" here, which is why the score is 0.
  const json mistyped{{"text", "x"},
                      {"chunk_scope", 3},
                      {"created_at", false},
                      {"score_breakdown", {{"key_hit", {{"fact_cosine", "0.9"}}}}}};
  const auto d = row_to_inject_candidate(mistyped);
  EXPECT_EQ(d.fact_cosine, std::nullopt);
  EXPECT_EQ(d.chunk_scope, "");
  EXPECT_EQ(d.created_at, std::nullopt);
  EXPECT_EQ(d.score, 0.0);
}

class AgeLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone keeps the dates in the labels from depending on the machine, and unsetting the
    // switch below keeps a caller's environment from turning the labels off.
    env_.set("ORV_TZ", "UTC");
    env_.set("ORV_MEMORY_AGE_LABELS", nullptr);
  }
  // Builds the expected prefix with the label function itself, so these tests check which row's
  // label is stored under which text, not how the label is worded.
  static std::string prefix(const char* tag, const char* date) {
    auto label = memory::age_label::age_label(tag, date, std::nullopt);
    // Without this check a missing label would turn into the expected value "() " and only show up
    // as a puzzling mismatch later.
    EXPECT_TRUE(label) << tag << " " << date;
    return "(" + label.value_or("") + ") ";
  }
  testing::EnvGuard env_;
};

TEST_F(AgeLabels, LiveRowsAreLabelledFirstOneWins) {
  auto digest = [](std::string text, std::string date) {
    return json{{"text", std::move(text)}, {"chunk_tag", "DIGEST"}, {"created_at", std::move(date)}};
  };
  // This row carries only the supersession time and the next two only a multiplier, so each reason
  // for skipping a row is tested without help from another.
  json superseded = digest("superseded fact", "2025-03-12 10:00:00");
  superseded["superseded_at"] = "2025-04-01 00:00:00";
  json demoted = digest("demoted as superseded", "2025-03-12 10:00:00");
  demoted["score_breakdown"] = {{"superseded_mult", 0.5}};
  json duplicate = digest("demoted as duplicate", "2025-03-12 10:00:00");
  // 0.99 is enough: whatever lies below 1.0 counts as demoted, however slightly.
  duplicate["score_breakdown"] = {{"dup_mult", 0.99}};
  // The first row loses its bullet and so shares the text "Tea with Ada" with the fifth. The date
  // of the first must win, although the later row is older.
  const SearchRows rows = {
      digest("- Tea with Ada", "2025-03-12 10:00:00"),
      superseded,
      demoted,
      duplicate,
      digest("Tea with Ada", "2024-01-10 10:00:00"),
      json{{"text", "untagged"}, {"created_at", "2025-03-12 10:00:00"}},
      json("not a row"),
  };
  LabelRegistry registry;
  label_live_rows(registry, rows);
  // The full snapshot is compared, so an entry from the untagged row or from the one that is not
  // an object would fail the test too.
  EXPECT_EQ(registry.snapshot(),
            (std::map<std::string, std::string>{{"Tea with Ada", prefix("DIGEST", "2025-03-12 10:00:00")}}));
  EXPECT_EQ(registry.prefix_of("Tea with Ada"), prefix("DIGEST", "2025-03-12 10:00:00"));
  EXPECT_EQ(registry.prefix_of("superseded fact"), std::nullopt);
}

TEST_F(AgeLabels, FrontMatterTextsAreKeyedByTheirDescription) {
  LabelRegistry registry;
  // This text counts as a memory file, so the key is the description without its quotes, not the
  // whole front matter.
  record_age_label(registry, "--- name: tea description: \"Prefers green tea in the morning\" ---", "DIGEST",
                   "2025-03-12 10:00:00", std::nullopt);
  // Three calls that must record nothing: a memory file with no description to use as key, a blank
  // text, and a text without a tag.
  record_age_label(registry, "--- name: empty ---", "DIGEST", "2025-03-12 10:00:00", std::nullopt);
  record_age_label(registry, "   ", "DIGEST", "2025-03-12 10:00:00", std::nullopt);
  record_age_label(registry, "no tag", std::nullopt, "2025-03-12 10:00:00", std::nullopt);
  EXPECT_EQ(registry.snapshot(), (std::map<std::string, std::string>{
                                     {"Prefers green tea in the morning", prefix("DIGEST", "2025-03-12 10:00:00")}}));

  env_.set("ORV_MEMORY_AGE_LABELS", "0");
  // A new registry, because the entry recorded above would otherwise still be there and hide
  // whether the switch worked.
  LabelRegistry off;
  record_age_label(off, "Tea with Ada", "DIGEST", "2025-03-12 10:00:00", std::nullopt);
  EXPECT_TRUE(off.snapshot().empty());
}

}  // namespace
}  // namespace orv::daemon_search
