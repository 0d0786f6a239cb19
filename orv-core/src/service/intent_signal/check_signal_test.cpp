// The keyword intent signal on a real orv-core.db: scores, windows and
// candidates, the auto-route decision, the semantic floor over stored
// intent embeddings (with the tiny embedding model) and the signal_log rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "db/database.h"
#include "intent_signal/intent_signal.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::intent_signal {
namespace {

using orv::testing::exec;
using orv::testing::one;
using Strings = std::vector<std::string>;

// An embedder for the scans that must not reach a model.
const Embedder kNoModel = [](std::string_view) -> Result<std::vector<float>> {
  return fail("no model in this test");
};

class IntentSignalDb : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    // Only this fixture's mappings: the migrations seed their own.
    exec(*db_, "DELETE FROM intent_mappings; DELETE FROM intent_embeddings; DELETE FROM signal_log");
    env_.set("ORV_INTENT_SIGNAL_ENABLED", nullptr);
    env_.set("ORV_INTENT_VERB_LIST", nullptr);
    env_.set("ORV_INTENT_SEMANTIC_FLOOR", nullptr);
  }
  void map(std::string_view keyword, std::string_view server, std::string_view tool,
           int priority = 1) {
    exec(*db_, fmt::format("INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
                           "VALUES ('{}', '{}', '{}', {})",
                           keyword, server, tool, priority));
  }
  std::optional<IntentSignal> scan(std::string_view prompt, std::string_view source = "cli") {
    return check_intent_signal(*db_, prompt, source, kNoModel);
  }
  std::string log_rows() { return one(*db_, "SELECT COUNT(*) FROM signal_log"); }
  orv::testing::EnvGuard env_;
};

TEST_F(IntentSignalDb, ScoresAndDecisions) {
  map("status", "sys", "status");
  map("deploy staging", "deploy", "run");
  map("weather report", "weather", "report");
  map("forecast", "weather", "forecast");
  map("load reviewer", "skills", "qc_load_skill");
  map("open the pod bay doors", "ship", "doors");
  struct Case {
    std::string prompt;
    std::int32_t max;  // -1: absent signal
    bool eligible;
    std::optional<std::string> offer;
  };
  const std::vector<Case> cases = {
      // A generic word alone: 30 + 40, then a whole-window match.
      {"status", 100, true, std::nullopt},
      // 30, no bonus (1/3): too weak, and no semantic floor here.
      {"check status please", -1, false, std::nullopt},
      // 75 + 40 capped.
      {"deploy staging", 100, true, std::nullopt},
      // 2/3 coverage adds 20; no verb, not strong, normal priority.
      {"weather report berlin", 95, true, std::nullopt},
      {"weather report for berlin", 75, false, std::nullopt},
      // 75 and actionable through "show".
      {"show weather report now", 75, true, std::nullopt},
      // Verbs are compared case-sensitively.
      {"Show weather report now", 75, false, std::nullopt},
      // A slash command is actionable.
      {"  /go weather report now", 75, true, std::nullopt},
      // Past 10 window words no coverage bonus: 75 on its own.
      {"deploy staging and then tell me a b c d e f", 75, true, std::nullopt},
      // A one-word non-generic keyword, half the window: advisory only.
      {"forecast tomorrow", 60, false, std::nullopt},
      // Four words or more score 95 before the bonus.
      {"open the pod bay doors", 100, true, std::nullopt},
      // Only the skill loader matched: never auto-routed.
      {"load reviewer", 100, false, std::nullopt},
      // A workflow phrase holds the auto-route and becomes the offer.
      {"deploy staging every morning", 75, false, "schedule:every morning"},
      // Nothing matched but a workflow is described: the offer alone.
      {"remind me every morning to stretch", 0, false, "schedule:every morning"},
      // Keywords are compared as stored.
      {"Deploy Staging", -1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const auto signal = scan(c.prompt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(signal.has_value(), c.max >= 0) << c.prompt;
    if (!signal) continue;
    EXPECT_EQ(signal->max_confidence, c.max) << c.prompt;
    EXPECT_EQ(signal->auto_route_eligible, c.eligible) << c.prompt;
    EXPECT_EQ(signal->graph_offer, c.offer) << c.prompt;
    EXPECT_EQ(signal->fire_signal, c.max >= 50) << c.prompt;
    EXPECT_EQ(signal->source, "cli");
    if (c.prompt == "deploy staging every morning") {
      EXPECT_EQ(err,
                "[graph-gate] held auto-route \u2014 the prompt says \"every morning\" (schedule), "
                "which describes multi-step work a single tool call cannot be\n");
    } else {
      EXPECT_EQ(err, "") << c.prompt;
    }
  }
  // Every scan that reached a decision left one row, fired or not.
  EXPECT_EQ(log_rows(), std::to_string(cases.size()));
  EXPECT_EQ(one(*db_, "SELECT scan_window || '|' || matched_keywords || '|' || max_confidence || '|' "
                      "|| fired_signal || '|' || auto_routed || '|' || source FROM signal_log WHERE "
                      "prompt_excerpt = 'check status please'"),
            "check status please|[{\"keyword\":\"status\",\"server_name\":\"sys\",\"tool_name\":"
            "\"status\",\"confidence\":30,\"word_count\":1,\"priority\":1}]|30|0|0|cli");
}

TEST_F(IntentSignalDb, PriorityAndVerbListMakeEligible) {
  map("weather report", "weather", "report");
  map("skill report", "skills", "qc_load_skill", 90);
  map("urgent report", "ops", "page", 80);
  // 75, no verb, normal priority.
  EXPECT_FALSE(scan("weather report for berlin")->auto_route_eligible);
  // A blank list makes every prompt actionable.
  env_.set("ORV_INTENT_VERB_LIST", "  ");
  EXPECT_TRUE(scan("weather report for berlin")->auto_route_eligible);
  env_.set("ORV_INTENT_VERB_LIST", "Forecast, report");
  EXPECT_TRUE(scan("weather report for berlin")->auto_route_eligible);
  env_.set("ORV_INTENT_VERB_LIST", "deploy");
  EXPECT_FALSE(scan("weather report for berlin")->auto_route_eligible);
  // Priority 80 is high; the skill loader's priority does not count.
  EXPECT_TRUE(scan("urgent report for berlin")->auto_route_eligible);
  const auto skill = scan("skill report for berlin and weather report");
  ASSERT_TRUE(skill);
  EXPECT_FALSE(skill->auto_route_eligible);
}

TEST_F(IntentSignalDb, OrderingByConfidenceThenWordCount) {
  // Both capped at 100; the longer keyword goes first although it was
  // stored last.
  map("beta gamma delta", "b", "three");
  map("epsilon", "c", "one");
  map("alpha beta gamma delta", "a", "four");
  const auto signal = scan("alpha beta gamma delta epsilon");
  ASSERT_TRUE(signal);
  Strings order;
  for (const IntentMatch& m : signal->matches)
    order.push_back(fmt::format("{}:{}:{}", m.keyword, m.confidence, m.word_count));
  EXPECT_EQ(order, (Strings{"alpha beta gamma delta:100:4", "beta gamma delta:100:3", "epsilon:60:1"}));
}

TEST_F(IntentSignalDb, ServersSwitchedOffAreExcluded) {
  map("deploy staging", "deploy", "run");
  map("deploy prod", "off", "run");
  map("deploy qa", "nullactive", "run");
  exec(*db_, "INSERT INTO mcp_servers (name, command, args, active) VALUES ('deploy', 'x', '[]', 1),"
             "('off', 'x', '[]', 0), ('nullactive', 'x', '[]', NULL)");
  EXPECT_EQ(scan("deploy staging")->max_confidence, 100);
  EXPECT_FALSE(scan("deploy prod"));
  EXPECT_EQ(scan("deploy qa")->max_confidence, 100);
  // Without the servers table the filter goes with it.
  exec(*db_, "PRAGMA foreign_keys = OFF; DROP TABLE mcp_servers");
  EXPECT_EQ(scan("deploy prod")->max_confidence, 100);
}

TEST_F(IntentSignalDb, AbsentWithoutALogRow) {
  map("deploy staging", "deploy", "run");
  EXPECT_FALSE(scan("   \n\t "));
  EXPECT_FALSE(scan("```\ndeploy staging\n```"));
  env_.set("ORV_INTENT_SIGNAL_ENABLED", "FALSE");
  EXPECT_FALSE(scan("deploy staging"));
  env_.set("ORV_INTENT_SIGNAL_ENABLED", nullptr);
  EXPECT_EQ(log_rows(), "0");
  // A failed lookup: absent, nothing logged, one line only under DEBUG.
  exec(*db_, "DROP TABLE intent_mappings");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(scan("deploy staging"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  env_.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(scan("deploy staging"));
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("[intent-signal] query failed: "));
  EXPECT_EQ(log_rows(), "0");
}

TEST_F(IntentSignalDb, GatewayOnlyOffersWorkflows) {
  map("deploy staging", "deploy", "run");
  EXPECT_FALSE(scan("deploy staging", "GATEWAY"));
  const auto signal = scan("  deploy staging every morning\nsecond line", "Gateway");
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->to_json(),
            "{\"matches\":[],\"max_confidence\":0,\"fire_signal\":false,\"auto_route_eligible\":"
            "false,\"graph_offer\":\"schedule:every morning\",\"scan_window\":\"  deploy staging "
            "every morning\\nsecond line\",\"source\":\"Gateway\"}");
  EXPECT_EQ(log_rows(), "0");
}

TEST_F(IntentSignalDb, ChannelEnvelopeWindow) {
  map("deploy the app", "deploy", "app");
  const auto signal = scan(
      "[chat] ignore this deploy staging\nUser's new message: <untrusted_channel_message from=x>"
      "deploy the app</untrusted_channel_message>");
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->scan_window, "deploy the app");
  EXPECT_EQ(signal->max_confidence, 100);
}

TEST(ScanWindow, Rules) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += fmt::format("w{}  ", i);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += fmt::format("{}w{}", i ? " " : "", i);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  deploy   the\tapp  \nsecond", "deploy the app"},
      {"\r\n  \r\nfirst real line\r\n", "first real line"},
      {"before ```code``` after", "before"},
      {"```\nfenced", ""},
      {"User's new message:   \n\n hello there", "hello there"},
      {"a User's new message: one User's new message: two", "one User's new message: two"},
      {"<untrusted_channel_message from=x>  hi  </untrusted_channel_message>", "hi"},
      {"<untrusted_channel_message from=x>   </untrusted_channel_message>", ""},
      // Closing tag first, or no ">" before it: the text stays as it is.
      {"</untrusted_channel_message><untrusted_channel_message>x", "</untrusted_channel_message><untrusted_channel_message>x"},
      {"<untrusted_channel_message</untrusted_channel_message>", "<untrusted_channel_message</untrusted_channel_message>"},
      {sixty, fifty},
  };
  for (const auto& [prompt, window] : cases) EXPECT_EQ(extract_scan_window(prompt), window) << prompt;
}

TEST(KeywordCandidates, RunsLongestFirstWithinFifty) {
  EXPECT_EQ(keyword_candidates("a b c"), (Strings{"a b c", "a b", "b c", "a", "b", "c"}));
  EXPECT_EQ(keyword_candidates("solo"), (Strings{"solo"}));
  EXPECT_EQ(keyword_candidates("x x"), (Strings{"x x", "x"}));
  std::vector<std::string> words;
  for (int i = 0; i < 50; ++i) words.push_back(fmt::format("w{}", i));
  std::string window = words[0];
  for (int i = 1; i < 50; ++i) window += " " + words[i];
  const Strings got = keyword_candidates(window);
  ASSERT_EQ(got.size(), 50u);
  EXPECT_EQ(got[0], window);
  EXPECT_EQ(got[1], "w0 w1 w2 w3");
  EXPECT_EQ(got[47], "w46 w47 w48 w49");
  EXPECT_EQ(got[48], "w0 w1 w2");
  EXPECT_EQ(got[49], "w1 w2 w3");
}

TEST(Bands, Boundaries) {
  const std::vector<std::pair<std::int32_t, std::string_view>> cases = {
      {0, "silent"}, {49, "silent"}, {50, "advisory"}, {74, "advisory"}, {75, "auto-route"},
      {100, "auto-route"}};
  for (const auto& [confidence, name] : cases) EXPECT_EQ(band_name(band(confidence)), name);
}

TEST(SemanticScores, FloorSettingAndConfidence) {
  orv::testing::EnvGuard env;
  const std::vector<std::pair<const char*, float>> floors = {
      {nullptr, 0.55f}, {"0.3", 0.3f}, {"0", 0.0f}, {"1", 1.0f},   {"1.01", 0.55f},
      {"-0.1", 0.55f},  {"x", 0.55f},  {"", 0.55f}, {"0.3x", 0.55f}, {"nan", 0.55f}};
  for (const auto& [value, floor] : floors) {
    env.set("ORV_INTENT_SEMANTIC_FLOOR", value);
    EXPECT_FLOAT_EQ(semantic_floor(), floor) << (value ? value : "unset");
  }
  const std::vector<std::pair<float, std::int32_t>> scores = {
      {0.55f, 56}, {0.9f, 74}, {0.40f, 50}, {0.0f, 50}, {0.8333f, 72}};
  for (const auto& [score, confidence] : scores) EXPECT_EQ(semantic_confidence(score), confidence) << score;
  EXPECT_EQ(default_action_verbs().size(), 58u);
  EXPECT_TRUE(is_generic_word("status"));
  EXPECT_FALSE(is_generic_word("Status"));
}

// The semantic floor with the real embedding of the window: stored vectors
// are made at a chosen cosine to it.
class SemanticFloor : public IntentSignalDb {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(IntentSignalDb::SetUp());
    env_.set("ORV_MODEL_CACHE_DIR", cache_.path().c_str());
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    env_.set("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
    orv::testing::copy_as_catalog_model(cache_.path(),
                                        embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
    memory::embeddings::reset_embeddings_for_testing();
    // Stored embeddings name a registered server.
    exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('mon', 'x', '[]'), "
               "('ops', 'x', '[]'), ('far', 'x', '[]'), ('low', 'x', '[]')");
  }
  void TearDown() override { memory::embeddings::reset_embeddings_for_testing(); }

  // A unit vector at cosine `similarity` to `text`'s embedding.
  std::vector<float> at_cosine(std::string_view text, double similarity) {
    auto q = memory::embeddings::embed_single(text);
    EXPECT_TRUE(q && !q->empty());
    if (!q || q->empty()) return {};
    return orv::testing::at_cosine(*q, similarity);
  }
  std::optional<IntentSignal> scan_with_model(std::string_view prompt) {
    return check_intent_signal(*db_, prompt, "cli");
  }
  orv::testing::TempDir cache_;
};

TEST_F(SemanticFloor, ConfidenceFromSimilarity) {
  const std::string window = "check status please";
  map("status", "sys", "status");
  ASSERT_TRUE(db_->insert_intent_embedding("mon", "health", "keyword", "service health",
                                           at_cosine(window, 0.5505)));
  ASSERT_TRUE(db_->insert_intent_embedding("ops", "probe", "keyword", "probe it",
                                           at_cosine(window, 0.9)));
  ASSERT_TRUE(db_->insert_intent_embedding("far", "away", "keyword", "unrelated",
                                           at_cosine(window, 0.5)));
  const auto signal = scan_with_model(window);
  ASSERT_TRUE(signal);
  // The weak keyword match gives way; best first; never auto-routed.
  ASSERT_EQ(signal->matches.size(), 2u);
  EXPECT_EQ(signal->matches[0],
            (IntentMatch{"probe it", "ops", "probe", 74, 3, 0}));
  EXPECT_EQ(signal->matches[1],
            (IntentMatch{"service health", "mon", "health", 56, 3, 0}));
  EXPECT_EQ(signal->max_confidence, 74);
  EXPECT_TRUE(signal->fire_signal);
  EXPECT_FALSE(signal->auto_route_eligible);
  EXPECT_EQ(one(*db_, "SELECT max_confidence || '|' || fired_signal FROM signal_log"), "74|1");

  // A lower floor lets 0.5 in, raised to the lowest advisory confidence.
  env_.set("ORV_INTENT_SEMANTIC_FLOOR", "0.3");
  exec(*db_, "DELETE FROM intent_embeddings");
  ASSERT_TRUE(db_->insert_intent_embedding("low", "one", "keyword", "low one",
                                           at_cosine("status report please", 0.4005)));
  const auto low = scan_with_model("status report please");
  ASSERT_TRUE(low);
  ASSERT_EQ(low->matches.size(), 1u);
  EXPECT_EQ(low->matches[0].confidence, 50);
}

TEST_F(SemanticFloor, OneWordWindowSkipsTheFloor) {
  ASSERT_TRUE(db_->insert_intent_embedding("ops", "probe", "keyword", "probe it",
                                           at_cosine("health", 0.99)));
  ASSERT_TRUE(db_->insert_intent_embedding("ops", "probe2", "keyword", "probe it twice",
                                           at_cosine("health check", 0.99)));
  EXPECT_FALSE(scan_with_model("health"));
  const auto two = scan_with_model("health check");
  ASSERT_TRUE(two);
  EXPECT_TRUE(std::ranges::any_of(two->matches,
                                  [](const IntentMatch& m) { return m.tool_name == "probe2"; }));
  // Each call reached a decision: two rows.
  EXPECT_EQ(log_rows(), "2");
}

}  // namespace
}  // namespace orv::intent_signal
