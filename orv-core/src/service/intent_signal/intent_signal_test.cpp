// The intent signal's switches, workflow-phrase detector, verb list and
// signal log (on a real orv-core.db).
#include "intent_signal/intent_signal.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::intent_signal {
namespace {

// Checks the edge cases of the environment switches, the phrase detector and the verb list with
// tables of inputs and expected results, and the log by reading its rows back. The switch tests
// set the variables anew for each case, which works because the functions read the environment at
// every call. The log test opens a database in a temporary directory, writes two scans through
// log_signal and compares the stored columns in insertion order.
TEST(IntentSwitches, OffOnlyForZeroOrFalse) {
  testing::EnvGuard env;
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, true},  {"", true},       {"0", false}, {"false", false},
                        {"False", false}, {"FALSE", false}, {"no", true}, {"off", true},
                        {"1", true},      {" 0", true}};
  for (const Case& c : cases) {
    env.set("ORV_INTENT_SIGNAL_ENABLED", c.value);
    env.set("ORV_INTENT_AUTO_ROUTE", c.value);
    EXPECT_EQ(is_enabled(), c.on) << (c.value ? c.value : "unset");
    EXPECT_EQ(auto_route_enabled(), c.on) << (c.value ? c.value : "unset");
  }
}

TEST(IntentSwitches, TimeoutMilliseconds) {
  testing::EnvGuard env;
  struct Case {
    const char* value;
    std::uint64_t ms;
  };
  // The last two values straddle the 64-bit limit: the largest number is accepted, and one more
  // overflows and gives the default. A unit, a leading space or a lone sign also gives the
  // default, while "0" stays 0.
  const Case cases[] = {{nullptr, 5000},
                        {"+250", 250},
                        {"250", 250},
                        {"0", 0},
                        {"250ms", 5000},
                        {"-1", 5000},
                        {"", 5000},
                        {"+", 5000},
                        {"-", 5000},
                        {" 250", 5000},
                        {"18446744073709551615", 18446744073709551615u},
                        {"18446744073709551616", 5000}};
  for (const Case& c : cases) {
    env.set("ORV_INTENT_SIGNAL_TIMEOUT_MS", c.value);
    EXPECT_EQ(timeout_ms(), c.ms) << (c.value ? c.value : "unset");
  }
}

TEST(GraphOffer, PhrasesAndQuestions) {
  struct Case {
    std::string prompt;
    std::optional<GraphOffer> offer;
  };
  // Phrases match as plain substrings, which is why "every daylight" yields "every day". "we
  // automate" yields nothing because the table's phrase ends in a space. The multi-step case is a
  // question by its final "?" once trimmed, and passes because it contains "create".
  const std::vector<Case> cases = {
      {"Every morning send me the weather", GraphOffer{"every morning", "schedule"}},
      {"set up a pipeline for releases", GraphOffer{"a pipeline", "workflow"}},
      {"Can you build me a workflow?", GraphOffer{"workflow", "workflow"}},
      {"What could automate a report every monday?", std::nullopt},
      {"How do I automate a report every monday?", GraphOffer{"every monday", "schedule"}},
      {"How does the workflow engine work?", std::nullopt},
      {"We should automate deploys", GraphOffer{"automate", "workflow"}},
      {"report every daylight hour", GraphOffer{"every day", "schedule"}},
      {"ping me whenever it breaks", GraphOffer{"whenever", "schedule"}},
      {"EVERY WEEK, tidy the inbox", GraphOffer{"every week", "schedule"}},
      {"  create a multi-step flow?  ", GraphOffer{"multi-step", "workflow"}},
      {"we automate", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(graph_offer(c.prompt), c.offer) << c.prompt;
}

TEST(VerbList, SplitTrimLower) {
  EXPECT_EQ(parse_verb_list("Stop, Kill ,, restart"),
            (std::vector<std::string>{"stop", "kill", "restart"}));
  // Pieces that are blank after trimming vanish, so a lone comma gives an empty list.
  EXPECT_EQ(parse_verb_list(" , "), std::vector<std::string>{});
  // Lower-casing touches ASCII letters only, so the accented capital keeps its case.
  EXPECT_EQ(parse_verb_list("\u00c9TEINDRE"), std::vector<std::string>{"\u00c9teindre"});
}

TEST(SignalLog, OneRowPerScan) {
  testing::TempDir dir;
  auto db = db::Database::new_((dir.path() / "orv-core.db").string());
  // Stops the test here if the database did not open, since the lines below dereference it.
  ASSERT_TRUE(db) << db.error().chain();
  IntentSignal signal;
  signal.scan_window = "window";
  signal.max_confidence = 77;
  signal.fire_signal = true;
  signal.source = "claude-code";
  // The accented letter is character 200 but takes bytes 200 and 201, so a cut by bytes would
  // split it. The fifty letters after it must be gone from the excerpt.
  const std::string prompt = std::string(199, 'a') + "\u00e9" + std::string(50, 'b');
  log_signal(**db, prompt, {}, signal);
  IntentMatch m{"weather", "wx", "forecast", 91, 2, -3};
  // The same match twice shows that the log does not drop duplicates and puts a comma between
  // entries.
  log_signal(**db, "short", {m, m}, signal);

  (*db)->with([&](db::Connection& c) {
    auto st = c.prepare(
        "SELECT prompt_excerpt, scan_window, matched_keywords, max_confidence, fired_signal, "
        "auto_routed, source, brain_loader_called FROM signal_log ORDER BY id");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_text(0), std::string(199, 'a') + "\u00e9");
    EXPECT_EQ(st->column_text(1), "window");
    EXPECT_EQ(st->column_text(2), "[]");
    EXPECT_EQ(st->column_int(3), 77);
    EXPECT_EQ(st->column_int(4), 1);
    EXPECT_EQ(st->column_int(5), 0);
    EXPECT_EQ(st->column_text(6), "claude-code");
    // The insert does not name this column, so it reads as NULL.
    EXPECT_TRUE(st->column_is_null(7));
    ASSERT_TRUE(*st->step());
    // Compared as text, so a change in key order or spacing fails the test.
    const std::string one =
        R"({"keyword":"weather","server_name":"wx","tool_name":"forecast","confidence":91,"word_count":2,"priority":-3})";
    EXPECT_EQ(st->column_text(2), "[" + one + "," + one + "]");
  });
}

}  // namespace
}  // namespace orv::intent_signal
