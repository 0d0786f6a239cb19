// The keyword intent signal inside the real daemon's "prompt" command: a
// temporary project whose orv-core.db maps "deploy staging" to deploy::run,
// the daemon started with automatic routing off, so the signal comes back as
// advice in the hook's context and its scan is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/daemon_harness.h"
#include "support/file_rows.h"
#include "support/gateway_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

class IntentSignalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    fs::create_directories(root_ / ".orv" / "workspace");
    {
      auto core = db::Database::new_((root_ / "orv-core.db").string());
      ASSERT_TRUE(core) << core.error().chain();
      auto done = (*core)->with([](db::Connection& c) {
        return c.execute_batch(
            "DELETE FROM intent_mappings;"
            "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) "
            "VALUES ('deploy staging', 'deploy', 'run', 1);");
      });
      ASSERT_TRUE(done) << done.error().chain();
      auto memory = db::Database::new_memory((root_ / "memory.db").string());
      ASSERT_TRUE(memory) << memory.error().chain();
    }
    testing::make_gateway_db(root_);
    daemon_.emplace(root_, std::vector<std::string>{"daemon", "start"},
                    std::vector<std::pair<std::string, std::optional<std::string>>>{
                        {"ORV_INTENT_AUTO_ROUTE", "0"},
                        {"ORV_INTENT_SIGNAL_ENABLED", std::nullopt},
                        {"ORV_INTENT_VERB_LIST", std::nullopt},
                        {"ORV_ROUTER_ENABLED", "0"},
                        // No model: a weak prompt's semantic step finds
                        // nothing and fetches nothing.
                        {"ORT_DYLIB_PATH", std::nullopt},
                        {"ORV_MODEL_CACHE_DIR", (root_ / "no-models").string()},
                        {"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"},
                        {"DEBUG", std::nullopt}});
    ASSERT_TRUE(daemon_->wait_answering(root_ / ".orv/daemon.sock")) << daemon_->stderr_text();
  }

  std::string context_of(const json& hook) {
    const json request = {{"cmd", "prompt"}, {"payload", {{"hook_json", hook.dump()}}}};
    auto raw = testing::exchange_raw(root_ / ".orv/daemon.sock", request.dump() + "\n", 15s);
    if (!raw || raw->empty()) return "<no reply>";
    const json reply = json::parse(*raw, nullptr, false);
    if (!reply.is_object() || reply.value("ok", false) != true) return "<failed> " + *raw;
    return reply["data"].value("additional_context", std::string("<no context>"));
  }

  testing::TempDir dir_;
  fs::path root_;
  std::optional<testing::DaemonProcess> daemon_;
};

TEST_F(IntentSignalE2E, StoredMappingComesBackAsAdvice) {
  const std::string context = context_of({{"prompt", "deploy staging"}});
  EXPECT_NE(context.find("### Intent Signal\n"), std::string::npos) << context;
  EXPECT_NE(context.find("- `deploy staging` \u2192 `deploy::run` (confidence: 100)\n"),
            std::string::npos)
      << context;
  // Automatic routing is off: nothing was run.
  EXPECT_EQ(context.find("### orv Tool Results"), std::string::npos) << context;

  // An unrelated prompt gets no section.
  const std::string other = context_of({{"prompt", "tell me a story about lighthouses"}});
  EXPECT_EQ(other.find("### Intent Signal"), std::string::npos) << other;

  // Both scans were logged, under the hook's default source.
  EXPECT_EQ(testing::joined_rows_of(root_ / "orv-core.db",
                   "SELECT scan_window || '|' || max_confidence || '|' || fired_signal || '|' || "
                   "source FROM signal_log ORDER BY id"),
            (std::vector<std::string>{"deploy staging|100|1|claude-code",
                                      "tell me a story about lighthouses|0|0|claude-code"}));
}

TEST_F(IntentSignalE2E, GatewaySourceSkipsKeywords) {
  const std::string context = context_of({{"prompt", "deploy staging"}, {"source", "gateway"}});
  EXPECT_EQ(context.find("### Intent Signal"), std::string::npos) << context;
  EXPECT_TRUE(testing::joined_rows_of(root_ / "orv-core.db", "SELECT id FROM signal_log").empty());
}

}  // namespace
}  // namespace orv
