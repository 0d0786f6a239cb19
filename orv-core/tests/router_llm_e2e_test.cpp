// The daemon's prompt hook with the LLM router switched on, on the real
// binary: a stored keyword mapping scores the prompt into the router's band,
// the loopback LLM stand-in answers the decision, a loopback gateway
// stand-in answers lenses and tab, and a stand-in worker answers the routed
// run. A decision naming a tool the hook did not offer adds nothing and is
// never marked accepted; one naming the offered tool runs on the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/routing_records.h"
#include "support/daemon_harness.h"
#include "support/file_rows.h"
#include "support/gateway_standin.h"
#include "support/llm_standin.h"
#include "support/temp_dir.h"
#include "support/worker_standin.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

json prompt_request(const std::string& prompt) {
  return json{{"cmd", "prompt"}, {"payload", {{"hook_json", json{{"prompt", prompt}}.dump()}}}};
}

std::string tool_decision(const std::string& target, int confidence) {
  return json{{"action", "tool"},      {"target", target},
              {"args", json::object()}, {"source_url", nullptr},
              {"confidence", confidence}, {"rationale", "the user wants a forecast"}}
      .dump();
}

class RouterLlmE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    fs::create_directories(root_ / ".orv" / "workspace");
    {
      auto core = db::Database::new_((root_ / "orv-core.db").string());
      ASSERT_TRUE(core) << core.error().chain();
      // A two-word keyword in a prompt of ten words scores 75: inside the
      // router's band (40 to 94), below the auto-route shortcut's certainty.
      ASSERT_TRUE(db::add_intent_mapping(**core, "weather forecast", "wx", "forecast", 0));
      auto memory = db::Database::new_memory((root_ / "memory.db").string());
      ASSERT_TRUE(memory) << memory.error().chain();
    }
    // The worker's ping must find "pong" in the reply line, or the daemon
    // starts a real worker; the stand-in answers every line alike.
    worker_.emplace(
        root_,
        std::string(R"({"stdout":"Paris: sunny, 21C","stderr":"","code":0,"note":"pong"})") + "\n");
    gateway_.answer_data("/api/lenses/installed", "[]");
    gateway_.answer_data("/api/qbb/state", R"({"active_tab":null})");

    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"ORV_ROUTER_ENABLED", "1"},
        // Straight to the advice path, where the router is consulted.
        {"ORV_INTENT_AUTO_ROUTE", "0"},
        {"DEBUG", "1"},
        {"ORV_GATEWAY_URL", gateway_.base_url()},
        {"GATEWAY_BASE_URL", std::nullopt},
        {"ORV_MEMORY_ROOT", root_.string()},
        {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
        {"ORV_ANTHROPIC_BASE_URL", llm_.base_url()},
        {"ANTHROPIC_API_KEY", "sk-ant-test-0123456789"},
        {"ORT_DYLIB_PATH", std::nullopt},
        {"ORV_MEMORY_RERANKER", "0"},
    };
    daemon_.emplace(root_, std::vector<std::string>{"daemon", "start"}, env);
    ASSERT_TRUE(daemon_->wait_answering(root_ / ".orv" / "daemon.sock"))
        << daemon_->stderr_text();
  }

  // The hook's added context for `prompt`.
  std::string ask(const std::string& prompt) {
    auto r = testing::exchange_raw(root_ / ".orv" / "daemon.sock",
                                   prompt_request(prompt).dump() + "\n", 15s);
    if (!r || r->empty()) return "<no reply>";
    const json reply = json::parse(*r, nullptr, false);
    if (!reply.is_object() || reply.value("ok", false) != true) return "<failed> " + *r;
    return reply["data"].value("additional_context", "<no context>");
  }

  // The router's decisions as the log keeps them, oldest first.
  std::vector<std::string> router_log() {
    return testing::joined_rows_of(root_ / "orv-core.db",
                   "SELECT source, action, target, confidence, tier, accepted, "
                   "follow_up_correction FROM router_log ORDER BY id");
  }

  testing::TempDir dir_;
  fs::path root_;
  testing::LlmStandin llm_;
  testing::GatewayStandin gateway_;
  std::optional<testing::StandInWorker> worker_;
  std::optional<testing::DaemonProcess> daemon_;
};

TEST_F(RouterLlmE2E, OnlyAnOfferedToolIsRunAndAccepted) {
  llm_.queue(testing::anthropic_text(tool_decision("wx::delete_everything", 90)));
  const std::string invented =
      ask("please tell me the weather forecast for paris tomorrow morning");
  EXPECT_NE(invented.find("`weather forecast` \u2192 `wx::forecast` (confidence: 75)"),
            std::string::npos)
      << invented;
  EXPECT_EQ(invented.find("### orv Tool Results"), std::string::npos) << invented;
  EXPECT_EQ(invented.find("delete_everything"), std::string::npos) << invented;
  ASSERT_EQ(llm_.requests().size(), 1u) << daemon_->stderr_text();
  // The model was offered the mapping's tool, and only that.
  const json sent = json::parse(llm_.requests()[0].body, nullptr, false);
  ASSERT_TRUE(sent.is_object());
  EXPECT_NE(sent["messages"][0].value("content", "").find(
                "CANDIDATE INTENTS (keyword-matched):\n  - wx::forecast (75)\n"),
            std::string::npos)
      << sent;
  EXPECT_TRUE(daemon_->wait_stderr("is not an offered tool", 5s)) << daemon_->stderr_text();
  EXPECT_EQ(router_log(), (std::vector<std::string>{
                              "llm|tool|wx::delete_everything|90|execute|NULL|NULL"}));
  for (const std::string& request : worker_->requests())
    EXPECT_EQ(request.find("\"brain\""), std::string::npos) << request;

  // The same decision for the tool that was offered runs on the worker and
  // is marked accepted.
  llm_.queue(testing::anthropic_text(tool_decision("wx::forecast", 90)));
  const std::string routed = ask("please show the weather forecast for london next week");
  EXPECT_NE(routed.find("### orv Tool Results (router auto-routed)\n> Router LLM picked "
                        "**wx::forecast** (conf 90). the user wants a forecast\n\n"
                        "Paris: sunny, 21C\n\n"),
            std::string::npos)
      << routed << daemon_->stderr_text();
  EXPECT_TRUE(testing::wait_until(
      [&] { return router_log().size() == 2 && router_log()[1].ends_with("|1|NULL"); }, 5s));
  EXPECT_EQ(router_log(),
            (std::vector<std::string>{"llm|tool|wx::delete_everything|90|execute|NULL|NULL",
                                      "llm|tool|wx::forecast|90|execute|1|NULL"}));
}

}  // namespace
}  // namespace orv
