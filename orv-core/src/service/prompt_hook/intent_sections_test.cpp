// The intent signal's injected sections and the feedback statements, on a
// real orv-core.db holding the tools whose schemas the run hint reads.
#include "prompt_hook/intent_sections.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "prompt_hook/router_feedback.h"
#include "support/temp_dir.h"

namespace orv::prompt_hook {
namespace {

using intent_signal::IntentMatch;
using intent_signal::IntentSignal;

constexpr std::string_view kOfferTail =
    "Any keyword auto-route was HELD, because running one tool would answer a different question "
    "than the one asked.\nOffer the user a PLAN rather than doing it: `POST /api/graph/plan` with "
    "their sentence, or `orv-core recipe compile`. Building a plan executes nothing.\n\n";

class IntentSections : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    exec(
        "INSERT INTO mcp_servers (id, name, command, args) VALUES (900, 'wxt', 'wx-server', '[]')");
  }
  void exec(const std::string& sql) {
    db_->with([&](db::Connection& c) {
      auto r = c.execute(sql);
      ASSERT_TRUE(r) << sql << ": " << r.error().chain();
    });
  }
  void tool(const std::string& name, const std::optional<std::string>& schema) {
    db_->with([&](db::Connection& c) {
      ASSERT_TRUE(c.execute(
          "INSERT INTO tools (server_id, name, input_schema) VALUES (900, ?1, ?2)", name, schema));
    });
  }
  std::int64_t count(const std::string& sql) {
    return db_->with([&](db::Connection& c) { return c.query_int(sql).value_or(-1); });
  }

  testing::TempDir dir_;
  db::DatabasePtr db_;
};

IntentSignal fired(std::vector<IntentMatch> matches) {
  IntentSignal s;
  s.matches = std::move(matches);
  s.fire_signal = true;
  return s;
}

IntentMatch match(std::string keyword, std::string tool, std::int32_t confidence = 80) {
  return IntentMatch{std::move(keyword), "wxt", std::move(tool), confidence, 1, 0};
}

TEST_F(IntentSections, WorkflowOffer) {
  struct Case {
    std::string offer;
    std::string said;
  };
  const Case cases[] = {
      {"workflow:automate", "it says \"automate\" (workflow). "},
      {"schedule:every day", "it says \"every day\" (schedule). "},
      {"step \"by\" step", "it says \"step \\\"by\\\" step\" (shape). "},
      {"a:b:c", "it says \"b:c\" (a). "},
  };
  for (const Case& c : cases) {
    IntentSignal s;
    s.graph_offer = c.offer;
    EXPECT_EQ(render_intent_signal(s, *db_),
              "### orv Workflow Offer\nThis message describes multi-step work \u2014 " + c.said +
                  std::string(kOfferTail))
        << c.offer;
  }
}

TEST_F(IntentSections, SignalBlockListsFiveMatches) {
  std::vector<IntentMatch> seven;
  for (int i = 1; i <= 7; ++i)
    seven.push_back(match("kw" + std::to_string(i), "qc_load_skill", 90 - i));
  std::string expected =
      "### Intent Signal\n\u26a1 orv tools detected for this query \u2014 auto-routing through "
      "BrainLoader.\nMatches:\n";
  for (int i = 1; i <= 5; ++i)
    expected += "- `kw" + std::to_string(i) +
                "` \u2192 `wxt::qc_load_skill` (confidence: " + std::to_string(90 - i) + ")\n";
  expected += "\n";
  // Every match is the skill loader: no run hint.
  EXPECT_EQ(render_intent_signal(fired(seven), *db_), expected);

  IntentSignal quiet = fired(seven);
  quiet.fire_signal = false;
  EXPECT_EQ(render_intent_signal(quiet, *db_), "");
  EXPECT_EQ(render_intent_signal(fired({}), *db_), "");
}

TEST_F(IntentSections, RunHintFromTheToolsSchema) {
  std::string props;
  for (char k = 'o'; k >= 'a'; --k) {  // 15 properties, written out of order
    if (!props.empty()) props += ",";
    props += std::string("\"") + k + "\":" + (k == 'b' ? "{}" : "{\"type\":\"string\"}");
  }
  tool("forecast", R"({"type":"object","properties":{)" + props + R"(},"required":["a","c",7]})");
  tool("bare", R"({"type":"object"})");
  tool("nulled", std::nullopt);
  tool("broken", "{not json");

  const std::string block_head = "### Intent Signal\n";
  auto hint_of = [&](const std::string& tool_name) {
    const std::string out =
        render_intent_signal(fired({match("skill", "qc_load_skill"), match("w", tool_name)}), *db_);
    EXPECT_TRUE(out.starts_with(block_head)) << out;
    const auto at = out.find("To run the top match");
    return at == std::string::npos ? std::string() : out.substr(at);
  };
  EXPECT_EQ(
      hint_of("forecast"),
      "To run the top match: `./orv-core call wxt forecast '{\u2026}'`\n"
      "Args \u2014 a (string, required), b (any), c (string, required), d (string), e (string), "
      "f (string), g (string), h (string), i (string), j (string), k (string), l (string)\n\n");
  EXPECT_EQ(hint_of("bare"), "To run the top match: `./orv-core call wxt bare '{\u2026}'`\n");
  EXPECT_EQ(hint_of("nulled"), "");
  EXPECT_EQ(hint_of("broken"), "");
  EXPECT_EQ(hint_of("missing"), "");

  // A workflow offer alone also earns the hint of its first match.
  IntentSignal offer;
  offer.graph_offer = "workflow:automate";
  offer.matches = {match("w", "bare")};
  EXPECT_TRUE(render_intent_signal(offer, *db_)
                  .ends_with(std::string(kOfferTail) +
                             "To run the top match: `./orv-core call wxt bare '{\u2026}'`\n"));
}

TEST_F(IntentSections, OutcomeLandsOnTheNewestRowOfItsScan) {
  for (const char* window : {"same", "same", "other"})
    exec(std::string("INSERT INTO signal_log (prompt_excerpt, scan_window, matched_keywords, "
                     "max_confidence, fired_signal) VALUES ('p', '") +
         window + "', '[]', 50, 1)");
  auto changed = record_signal_outcome(*db_, "timeout", "same");
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1u);
  EXPECT_EQ(count("SELECT id FROM signal_log WHERE auto_routed = 1 AND brain_loader_called = 1 "
                  "AND brain_loader_outcome = 'timeout'"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM signal_log WHERE auto_routed = 1"), 1);
  EXPECT_EQ(record_signal_outcome(*db_, "timeout", "never").value_or(9), 0u);
}

TEST_F(IntentSections, RouterFeedbackMarksTheNewestDecision) {
  EXPECT_EQ(record_router_feedback(*db_, std::nullopt).value_or(9), 0u);
  for (int i = 0; i < 2; ++i)
    exec(
        "INSERT INTO router_log (prompt_hash, context_hash, decision_json, action, confidence, "
        "tier, source, ts) VALUES ('h', 'c', '{}', 'tool', 85, 'execute', 'hook', 1)");
  EXPECT_EQ(record_router_feedback(*db_, std::nullopt).value_or(9), 1u);
  EXPECT_EQ(count("SELECT id FROM router_log WHERE accepted = 1"), 2);
  record_router_feedback_quietly(*db_, "worker_timeout");
  EXPECT_EQ(count("SELECT count(*) FROM router_log WHERE id = 2 AND accepted = 0 AND "
                  "follow_up_correction = 'worker_timeout'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM router_log WHERE accepted IS NULL"), 1);
}

}  // namespace
}  // namespace orv::prompt_hook
