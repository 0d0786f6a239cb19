// The memory and channel routes of the local HTTP API on the real daemon:
// turns written to a real gateway.db, the deprecated search with its
// headers and the recall v2 over a memory.db filled before the start, and a
// posted session flushed through the loopback LLM stand-in into today's
// daily log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/api_daemon.h"
#include "support/gateway_fixture.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ApiDaemon;
using testing::TempDir;

class ApiMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    {
      auto db = db::Database::new_memory((dir_->path() / "memory.db").string());
      ASSERT_TRUE(db) << db.error().chain();
      testing::exec(**db, testing::kTeaChunksSql);
    }
    gateway_ = new fs::path(testing::make_gateway_db(dir_->path()));
    testing::gateway_exec(*gateway_,
                          "INSERT INTO gateway_conversations (id, source, scope_filter_mode) VALUES "
                          "('seen-all', 'web', NULL), ('own', 'web', 'own')");
    daemon_ = new ApiDaemon(dir_->path(), {{"ORT_DYLIB_PATH", std::nullopt}});
    ready_ = daemon_->wait_listening();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete gateway_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << daemon_->stderr_text(); }

  static TempDir* dir_;
  static fs::path* gateway_;
  static ApiDaemon* daemon_;
  static bool ready_;
};
TempDir* ApiMemory::dir_ = nullptr;
fs::path* ApiMemory::gateway_ = nullptr;
ApiDaemon* ApiMemory::daemon_ = nullptr;
bool ApiMemory::ready_ = false;

TEST_F(ApiMemory, ChannelTurnsAreRowsOfTheGateway) {
  const json turn = {{"principal_id", "principal:person:ada"}, {"surface", "slack"}, {"role", "user"},
                     {"content", "lunch at noon?"}};
  const auto r = daemon_->post("/api/v2/channels/turns", turn);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  const json data = r.json()["data"];
  EXPECT_EQ(data["conversation_id"], "workbench:surface:slack");
  const auto rows = testing::gateway_messages(*gateway_, "workbench:surface:slack");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().id, data["gateway_message_id"]);
  EXPECT_EQ(rows.back().content, "lunch at noon?");

  json odd = turn;
  odd["surface"] = "Slack";
  const auto refused = daemon_->post("/api/v2/channels/turns", odd);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"unknown surface: Slack","ok":false})");
  EXPECT_EQ(daemon_->post("/api/v2/channels/turns", turn, ApiDaemon::kNoToken).status, 401);
}

TEST_F(ApiMemory, SearchAnswersWithItsDeprecationHeaders) {
  const auto r = daemon_->post("/api/memory/search", json{{"query", "tea"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Deprecation"), "true");
  EXPECT_EQ(r.header("Sunset"), "Mon, 01 Jun 2026 00:00:00 GMT");
  EXPECT_EQ(r.header("Link"), R"(</api/v2/memory/recall>; rel="successor-version"; type="application/json")");
  const json data = r.json()["data"];
  EXPECT_EQ(data["count"], 3);
  EXPECT_EQ(data["results"].size(), 3u);
  EXPECT_TRUE(daemon_->wait_stderr("[api/memory/search] returned 3 results\n", 10s)) << daemon_->stderr_text();

  const auto bad = daemon_->post("/api/memory/search", std::string(R"({"top_k":1})"));
  EXPECT_EQ(bad.status, 422) << bad.body;
  EXPECT_FALSE(bad.has_header("Deprecation"));
}

TEST_F(ApiMemory, RecallV2KeepsToThePrincipalAndTheConversation) {
  const auto r = daemon_->post("/api/v2/memory/recall",
                               json{{"query", "tea"}, {"principal_id", "principal:person:ada"}, {"k", 10}});
  ASSERT_EQ(r.status, 200) << r.body;
  const json data = r.json()["data"];
  std::vector<std::string> ids;
  for (const auto& hit : data["items"]) ids.push_back(hit["chunk_id"].get<std::string>());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a:1", "a:2"}));
  EXPECT_EQ(data["slo_state"], "warm");
  EXPECT_TRUE(data["fallback_path"].is_null());

  for (const auto& [conversation, mode, scope] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"seen-all", R"(Some("all"))", "(none)"}, {"own", R"(Some("own"))", "own"}, {"nope", "None", "nope"}}) {
    const auto scoped = daemon_->post("/api/v2/memory/recall",
                                      json{{"query", "tea"}, {"scope_filter", {{"conversation_id", conversation}}}});
    ASSERT_EQ(scoped.status, 200) << scoped.body;
    EXPECT_TRUE(daemon_->wait_stderr(
        "[api/v2/memory/recall] conversation_id=" + conversation + " scope_filter_mode=" + mode + "\n", 10s))
        << daemon_->stderr_text();
    EXPECT_TRUE(daemon_->wait_stderr("[api/v2/memory/recall] tenant=self principal=(any) scope=" + scope +
                                         " k=5 provenance=true\n",
                                     10s))
        << daemon_->stderr_text();
  }

  const auto blank = daemon_->post("/api/v2/memory/recall", json{{"query", "  "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.body, R"({"error":"query is required","ok":false})");
}

// A fresh project of its own, outside the assistants' transcript folders:
// the posted session is the project's own transcript.
TEST(ApiMemoryFlush, APostedSessionBecomesBulletsOfTodaysLog) {
  TempDir home;
  const fs::path root = home.path() / "proj";
  fs::create_directories(root);
  testing::LlmStandin standin;
  standin.queue(testing::anthropic_text("- [DECISION] ship releases on Fridays"));
  ApiDaemon daemon(root, {{"HOME", home.path().string()},
                          {"ORT_DYLIB_PATH", std::nullopt},
                          {"ORV_RECONCILE_ENABLED", "0"},
                          {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
                          {"ORV_ANTHROPIC_BASE_URL", standin.base_url()},
                          {"ANTHROPIC_API_KEY", "sk-ant-test-0123456789"}});
  ASSERT_TRUE(daemon.wait_listening()) << daemon.stderr_text();

  const auto r = daemon.post("/api/memory/flush", json{{"session_text", "we ship the release on Fridays"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"message":"flush queued","ok":true})");

  std::string log;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (log.find("ship releases on Fridays") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    log.clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / ".orv/workspace/memory", ec))
      if (entry.path().extension() == ".md") log += testing::read_file(entry.path());
  }
  EXPECT_NE(log.find("[DECISION] ship releases on Fridays"), std::string::npos) << log << daemon.stderr_text();
  ASSERT_EQ(standin.requests().size(), 1u) << daemon.stderr_text();
  EXPECT_NE(standin.requests()[0].body.find("we ship the release on Fridays"), std::string::npos);
  // The posted transcript goes once flushed.
  auto transcripts_left = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / ".orv/run", ec))
      if (entry.path().filename().string().starts_with("api-flush-")) return true;
    return false;
  };
  EXPECT_TRUE(testing::wait_until([&] { return !transcripts_left(); }, 10s));
}

}  // namespace
}  // namespace orv
