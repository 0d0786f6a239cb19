/*
 * Checks the commitment patterns from the raw texts up to the decisions built on them. The first
 * cases cover compilation, pattern lengths and anchors; then sample messages run through the
 * pre-filter, tag removal and the request check. The later cases read snooze texts, first without
 * a clock and then against a fixed local time, and end with the small helpers for replies, key
 * pairs, hosts and switches. Most cases are tables of input and expected result, so a new rule
 * usually needs just one more row. The compiled patterns are shared by the whole process, which
 * makes the position of the threaded test matter.
 */
#include "commitments/patterns.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tokenizer/regex.h"
#include "util/text.h"

namespace orv::commitments {
namespace {

using namespace std::chrono;

// Repeats a piece, not a character: 30 copies of "blah " are 150 characters.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The patterns are compiled on first use; first use may come from any thread.
TEST(CommitmentPatterns, FirstUseFromManyThreadsAtOnce) {
  // Keep this test ahead of the others: once another test in the same process has used a pattern,
  // it is compiled and there is no first use left to race for.
  std::vector<std::thread> threads;
  // -1 marks a slot no thread has written. Separate ints let the threads write side by side
  // without a lock, which the packed bits of a vector<bool> would not.
  std::vector<int> results(8, -1);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      results[i] = prefilter_candidate("I'll send it") && is_plain_request("book it");
    });
  // All threads must have finished before the results are read.
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
}

// A transcription slip in a pattern changes its length; these are the
// lengths the texts were written with.
TEST(CommitmentPatterns, TextsHaveTheirWrittenLengths) {
  // In the order of kCommitmentCues and counted in characters. A deliberate change to a pattern
  // has to change its number here as well.
  const std::array<std::size_t, 9> cue_lengths = {136, 17, 263, 27, 100, 85, 16, 99, 170};
  for (std::size_t i = 0; i < kCommitmentCues.size(); ++i)
    EXPECT_EQ(util::utf8_length(kCommitmentCues[i]), cue_lengths[i]) << "cue " << i + 1;
  EXPECT_EQ(util::utf8_length(kTimeWord), 176u);
  EXPECT_EQ(util::utf8_length(kNameOrPronoun), 45u);
  EXPECT_EQ(util::utf8_length(kRequest), 491u);
  EXPECT_EQ(util::utf8_length(kCommitmentPhrase), 269u);
  EXPECT_EQ(util::utf8_length(kTurnTag), 17u);
  EXPECT_EQ(util::utf8_length(kSnoozeDuration), 85u);
  EXPECT_EQ(commitment_cues().size(), 9u);
}

TEST(CommitmentPatterns, AnchorsMeanTheWholeText) {
  // Both the anchors at the ends and the one after "|" are rewritten.
  EXPECT_EQ(oniguruma_form(R"(^(\d)\s*x$|^y)"), R"(\A(\d)\s*x\z|\Ay)");
  // Comes back unchanged: one "^" negates a class, the next two signs are escaped, and in `[]^$]`
  // the first "]" is a member, so "^" and "$" are still inside the class.
  EXPECT_EQ(oniguruma_form(R"(<a[^>]*\^\$[]^$]>)"), R"(<a[^>]*\^\$[]^$]>)");
  // With line anchors the first line, "2h", would match by itself and the text would read as two
  // hours.
  EXPECT_EQ(read_snooze_when("2h\nlater").kind, SnoozeWhen::Kind::Unknown);
}

TEST(CommitmentPatterns, EachCueMatchesItsOwnPhrase) {
  // The phrase at each index belongs to the cue at the same index, so the two orders must stay in
  // step. A phrase may match other cues too; that is not checked.
  const std::array<std::string_view, 9> phrases = {
      "ok I'LL look at it", "remind me later",      "the form is due eod",
      "the deadline moved", "she said they'd come", "Dana is bringing wine",
      "he owes me lunch",   "I finally paid",       "paid the plumber earlier",
  };
  for (std::size_t i = 0; i < phrases.size(); ++i)
    EXPECT_TRUE(matches(commitment_cues()[i], phrases[i])) << "cue " << i + 1 << ": " << phrases[i];
}

// Every path of the pre-filter and the request check, with the lane's view
// of each text.
TEST(CommitmentPatterns, PrefilterAndRequestCheck) {
  struct Case {
    std::string text;
    bool candidate;
    bool plain_request;
  };
  // "lunch with Sam tomorrow " is 24 characters, so 116 more give exactly 140, the longest text
  // the short-message pair accepts.
  const std::string filler116 = repeat("x", 116);
  // "he will" is a candidate because `(?i)` lets the `[A-Z]` of the sixth cue match a small
  // letter. "Müller will do it" is not: the ü is a word character, so there is no boundary before
  // "ller" where that cue could begin.
  const std::vector<Case> cases = {
      {"I'll send the deck by Friday", true, false},
      {"lunch with Sam tomorrow", true, false},
      {"tomorrow at 9am", false, false},
      {"he will", true, false},
      {"can you book a table for Friday", true, true},
      {"please remind me to call mom, I'll do it tonight", true, false},
      {"Ok, hey Sam: can you check this", false, true},
      {"I wonder, can you check this", false, false},
      // The request must open the text, not a later line.
      {"I wonder,\ncan you check this", false, false},
      {"  please book a table", false, true},
      {"booking a table", false, false},
      {"can you remind me, I'll send it Friday", true, false},
      {"dentist monday 3pm with my mom", true, false},
      // The short-message pair at its limit, counted in characters.
      {"lunch with Sam tomorrow " + filler116, true, false},
      {"lunch with Sam tomorrow " + filler116 + "x", false, false},
      {"lunch with Sam tomorrow " + repeat("é", 116), true, false},
      {"lunch with Sam tomorrow " + repeat("blah ", 30), false, false},
      // The capitalised-word alternative is case-sensitive; the pronouns are not.
      {"dentist tomorrow", false, false},
      {"Dentist tomorrow", true, false},
      {"BOB tomorrow", false, false},
      {"Al tomorrow", false, false},
      {"dentist tomorrow WITH", true, false},
      // Unicode classes: white space, digits and word boundaries.
      {"due\u00a0friday", true, false},
      {"send it on the \uff13rd", true, false},
      {"M\u00fcller will do it", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefilter_candidate(c.text), c.candidate) << c.text;
    // The pre-filter gets the raw text, while the request check gets the cleaned one, the form it
    // is written for.
    EXPECT_EQ(is_plain_request(clean_message(c.text)), c.plain_request) << c.text;
  }
}

TEST(CommitmentPatterns, OnlyTheFirst2000CharactersAreSearched) {
  // 1991 + 9 = 2000. The filler is dots because a letter before "remind" would remove the word
  // boundary the cue needs.
  EXPECT_TRUE(prefilter_candidate(repeat(".", 1991) + "remind me"));   // ends at 2000
  EXPECT_FALSE(prefilter_candidate(repeat(".", 1992) + "remind me"));  // "me" cut to "m"
  // 2000 characters but 4000 bytes: the commitment lies wholly beyond the limit, and the text is
  // far too long for the short-message pair.
  EXPECT_FALSE(prefilter_candidate(repeat("\u00e9", 2000) + " I'll send it"));
}

TEST(CommitmentPatterns, TurnTags) {
  // Only the tag itself goes; spaces around it stay, and an opening without a ">" is ordinary
  // text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<orv_turn id="3" role="user">hello<orv_turn/>)", "hello"},
      {"a <orv_turn role=\"user\" /> b", "a  b"},
      {"<orv_turn>x", "x"},
      {"keep <orv_turn id=\"4\" and no end", "keep <orv_turn id=\"4\" and no end"},
      {"<orv_turnx>still a tag", "still a tag"},
      {"no tags at all", "no tags at all"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(strip_turn_tags(text), want) << text;
  // The spaces next to the tag are trimmed as well, which shows that the tag is removed before
  // trimming.
  EXPECT_EQ(clean_message("  <orv_turn id=\"1\"/> can you book it  "), "can you book it");
  EXPECT_EQ(util::utf8_length(clean_message(repeat("\u00e9", 2100))), 2000u);
}

TEST(CommitmentPatterns, SnoozeTexts) {
  using Kind = SnoozeWhen::Kind;
  // These helpers fill all three fields, because the comparison below covers the whole struct: a
  // stray duration or weekday fails a case just as a wrong kind does.
  auto duration = [](seconds s) { return SnoozeWhen{Kind::Duration, s, {}}; };
  auto day = [](weekday w) { return SnoozeWhen{Kind::Weekday, seconds(0), w}; };
  const SnoozeWhen unknown{};
  // "999m" is the largest count of minutes. "1000m" fails the pattern and then matches no name,
  // while "0h" matches the pattern and is turned down for its zero count; both end as Unknown.
  const std::vector<std::pair<std::optional<std::string>, SnoozeWhen>> cases = {
      {"30m", duration(minutes(30))},
      {"for 30 minutes", duration(minutes(30))},
      {"30 Minutes", duration(minutes(30))},
      {"Snooze For 2h", duration(hours(2))},
      {"snooze for 2h", duration(hours(2))},
      {"snoozesnooze forfor 2 h", duration(hours(2))},
      {"2H", duration(hours(2))},
      {"90 minutes", duration(minutes(90))},
      {"3 days", duration(hours(72))},
      {"1w", duration(seconds(604800))},
      {"999m", duration(minutes(999))},
      // Counts in other scripts, read by digit value.
      {"\u0663\u0660m", duration(minutes(30))},     // Arabic-Indic 30
      {"\u0968h", duration(hours(2))},              // Devanagari 2
      {"\uff11\uff15 min", duration(minutes(15))},  // fullwidth 15
      {"\U0001D7D7h", duration(hours(9))},          // mathematical bold 9
      {"1000m", unknown},
      {"0h", unknown},
      {"0d", unknown},
      {"30 mins please", unknown},
      {std::nullopt, SnoozeWhen{Kind::Default}},
      {"", SnoozeWhen{Kind::Default}},
      {"   ", SnoozeWhen{Kind::Default}},
      {"snooze", SnoozeWhen{Kind::Default}},
      {"tomorrow", SnoozeWhen{Kind::Tomorrow}},
      {"Tonight", SnoozeWhen{Kind::Tonight}},
      {"next week", SnoozeWhen{Kind::Week}},
      {"a week", SnoozeWhen{Kind::Week}},
      {"month", SnoozeWhen{Kind::Month}},
      {"snooze next month", SnoozeWhen{Kind::Month}},
      {"Friday", day(Friday)},
      {"fri", day(Friday)},
      {"frid", day(Friday)},
      {"fr", unknown},
      {"thur", day(Thursday)},
      {"wednes", day(Wednesday)},
      {"mon", day(Monday)},
      {"sunday", day(Sunday)},
      {"fridays", unknown},
      {"someday", unknown},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(read_snooze_when(text), want) << text.value_or("(none)");
  // snooze_duration cleans its argument itself, so the raw text with "for" is accepted. A zero
  // count and a named time both give nothing.
  EXPECT_EQ(snooze_duration("for 30 minutes"), minutes(30));
  EXPECT_EQ(snooze_duration("0h"), std::nullopt);
  EXPECT_EQ(snooze_duration("tomorrow"), std::nullopt);
}

TEST(CommitmentPatterns, NamedSnoozeTimesFromTheLocalClock) {
  using Kind = SnoozeWhen::Kind;
  // 2026-07-03 is a Friday.
  const local_days friday{year(2026) / July / 3};
  // Builds a local time from a day, hours and minutes without any zone, as named_snooze_local
  // does.
  auto at = [&](local_days d, int h, int m) { return local_seconds(d) + hours(h) + minutes(m); };
  const SnoozeWhen tonight{Kind::Tonight};
  // The two sides of the switch: one minute before 20:00 is still today, 20:00 itself is tomorrow.
  EXPECT_EQ(named_snooze_local(tonight, at(friday, 19, 59)), at(friday, 20, 0));
  EXPECT_EQ(named_snooze_local(tonight, at(friday, 20, 0)), at(friday + days(1), 20, 0));
  // Tomorrow goes by the calendar, not by 24 hours: from 23:30 it is only nine and a half hours
  // away.
  EXPECT_EQ(named_snooze_local(SnoozeWhen{Kind::Tomorrow}, at(friday, 23, 30)),
            at(friday + days(1), 9, 0));
  EXPECT_EQ(named_snooze_local(SnoozeWhen{Kind::Week}, at(friday, 8, 0)),
            at(friday + days(7), 9, 0));
  // A month is a plain 30 days, so 3 July leads to 2 August.
  EXPECT_EQ(named_snooze_local(SnoozeWhen{Kind::Month}, at(friday, 8, 0)),
            at(friday + days(30), 9, 0));
  // Friday asked for on a Friday is a week away, even at 08:00 with 09:00 still ahead.
  EXPECT_EQ(named_snooze_local(read_snooze_when("friday"), at(friday, 8, 0)),
            at(friday + days(7), 9, 0));
  EXPECT_EQ(named_snooze_local(read_snooze_when("sat"), at(friday, 8, 0)),
            at(friday + days(1), 9, 0));
  // Thursday is the day before, so the difference wraps to 6 days and not to -1.
  EXPECT_EQ(named_snooze_local(read_snooze_when("thu"), at(friday, 8, 0)),
            at(friday + days(6), 9, 0));
  // A duration names no local time and so yields nothing here; the caller works from its
  // `duration` field.
  EXPECT_EQ(named_snooze_local(read_snooze_when("2h"), at(friday, 8, 0)), std::nullopt);
  EXPECT_EQ(named_snooze_local(SnoozeWhen{}, at(friday, 8, 0)), std::nullopt);
}

TEST(CommitmentPatterns, JsonObjectOfAReply) {
  // In "} and then {" the last closing brace comes before the first opening one. In the final row
  // the slice runs on to the last brace, and the words in between keep it from parsing.
  const std::vector<std::pair<std::string, std::optional<nlohmann::json>>> cases = {
      {"Sure! {\"a\": 1, \"b\": [2]} hope that helps", nlohmann::json{{"a", 1}, {"b", {2}}}},
      {"```json\n{\"x\": {\"y\": null}}\n```", nlohmann::json{{"x", {{"y", nullptr}}}}},
      {"} and then {", std::nullopt},
      {"{not json}", std::nullopt},
      {"no braces", std::nullopt},
      {"{\"a\": 1", std::nullopt},
      // The last closing brace counts, even past the object.
      {"{\"a\": 1} and }", std::nullopt},
  };
  for (const auto& [reply, want] : cases) EXPECT_EQ(extract_json_object(reply), want) << reply;
}

TEST(CommitmentPatterns, KeyPairs) {
  // An empty party is a value like any other: it matches only another empty party.
  const std::vector<KeyPair> list = {{"send the deck", "tom"}, {"call", ""}};
  EXPECT_TRUE(contains_key_pair(list, {"send the deck", "tom"}));
  EXPECT_TRUE(contains_key_pair(list, {"call", ""}));
  EXPECT_FALSE(contains_key_pair(list, {"send the deck", ""}));
  EXPECT_FALSE(contains_key_pair(list, {"tom", "send the deck"}));
  EXPECT_FALSE(contains_key_pair(list, {"Send the deck", "tom"}));
  EXPECT_FALSE(contains_key_pair({}, {"", ""}));
}

TEST(CommitmentPatterns, HostForEvent) {
  struct Case {
    std::string source, conversation, want;
  };
  // The row with the "cli:7" conversation shows that the source is looked at first. "Hook" with a
  // capital is not that source, and a blank channel name counts as none.
  const std::vector<Case> cases = {
      {"hook", "cli:7", "hook"},
      {"chat", "workbench:channel:slack:C123", "slack"},
      {"chat", "workbench:channel: telegram ", "telegram"},
      {"chat", "workbench:channel:  :x", "orv-console"},
      {"chat", "workbench:channel:", "orv-console"},
      {"chat", "cli:42", "cli"},
      {"Hook", "", "orv-console"},
      {"chat", "", "orv-console"},
      {"chat", "web:abc", "orv-console"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host_for_event(c.source, c.conversation), c.want)
        << c.source << " " << c.conversation;
}

TEST(CommitmentPatterns, EnvTruthy) {
  // The spaces, tab and newline around some entries check that the text is trimmed before it is
  // compared.
  for (const char* on : {"1", "on", "yes", "true", " TRUE ", "Yes", "\tOn\n"})
    EXPECT_TRUE(env_truthy(on)) << on;
  // Near misses such as "y", "2" and "enabled" are false, not errors.
  for (const char* off : {"0", "off", "no", "false", "", "2", "enabled", "y"})
    EXPECT_FALSE(env_truthy(off)) << off;
  EXPECT_FALSE(env_truthy(std::nullopt));
}

}  // namespace
}  // namespace orv::commitments
