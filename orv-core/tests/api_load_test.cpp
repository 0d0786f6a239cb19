// The daemon's HTTP API under a bounded load on loopback: 16 clients, each on
// its own kept-alive connection (re-opened whenever the server ends one), for
// 30 seconds, mixing GET /health, POST /api/v2/memory/recall, POST
// /api/v2/channels/turns and GET /api/hooks. No request may get a 5xx or go
// unanswered, every turn the API acknowledged must be its own row of
// gateway.db, as sent, and no other row may appear; a turn may be refused
// only as locked, after its full busy time-out, and then is no row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "net/http_client.h"
#include "support/api_daemon.h"
#include "support/file_rows.h"
#include "support/gateway_fixture.h"
#include "support/memory_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

constexpr int kClients = 16;
constexpr auto kLoadFor = std::chrono::seconds(30);
constexpr int kConversations = 4;  // shared by all clients, so turns race on them

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A turn the API answered 200 for, with what was sent.
struct Acknowledged {
  std::int64_t message_id = 0;
  std::string conversation_id;
  std::string principal_id;
  std::string content;
  std::int64_t sent_at_ms = 0;
  std::int64_t recorded_at_ms = 0;
};

// A turn the API refused.
struct Refused {
  long status = 0;
  std::string body;
  std::string content;
  std::int64_t took_ms = 0;
};

// What one client saw.
struct ClientLog {
  std::map<std::string, int> sent;  // by route
  std::vector<std::string> faults;  // 5xx, no answer, or a success answer of the wrong shape
  std::vector<Refused> refused;
  std::vector<Acknowledged> turns;
};

class ApiLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recalls find something: the tea chunks in the project's memory.db.
    {
      auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
      ASSERT_TRUE(memory) << memory.error().message();
      exec(**memory, kTeaChunksSql);
    }
    create_gateway_db(gateway_db());
    // One conversation that sees all memories, so the conversation scope
    // takes both of its ways.
    gateway_exec(gateway_db(),
                 "INSERT INTO gateway_conversations (id, source, principal_id, scope_filter_mode) "
                 "VALUES ('load-open', 'web', 'principal:person:ada', 'all')");
    // Keyword recall only: no ONNX Runtime.
    daemon_ = std::make_unique<ApiDaemon>(dir_.path(), ApiDaemon::Env{{"ORT_DYLIB_PATH", std::nullopt}});
    ASSERT_TRUE(daemon_->wait_listening()) << daemon_->stderr_text();
  }

  std::filesystem::path gateway_db() const { return gateway_db_under(dir_.path()); }

  TempDir dir_;
  std::unique_ptr<ApiDaemon> daemon_;
};

// One client's connection: net::HttpClient keeps it open between requests.
class Client {
 public:
  explicit Client(const ApiDaemon& daemon) : base_(daemon.base_url()), bearer_("Bearer " + daemon.token()) {
    policy_.proxy = net::HttpPolicy::Proxy::None;
    policy_.http1_only = true;
    policy_.total_timeout = std::chrono::seconds(20);
  }

  net::HttpResponse send(const std::string& method, const std::string& path, const std::string& body = {}) {
    net::HttpRequest request;
    request.method = method;
    request.url = base_ + path;
    request.headers.emplace_back("Authorization", bearer_);
    if (!body.empty()) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body;
    }
    return http_.send(request, policy_);
  }

 private:
  net::HttpClient http_;
  net::HttpPolicy policy_;
  std::string base_, bearer_;
};

// The requests of client `c` until `until`, turning through the four routes.
void run_client(const ApiDaemon& daemon, int c, Clock::time_point until, ClientLog& log) {
  Client client(daemon);
  const std::string principal = "principal:load-" + std::to_string(c);
  auto fault = [&](const std::string& route, const net::HttpResponse& r) {
    if (log.faults.size() < 20)
      log.faults.push_back(route + ": " + (r.ok() ? std::to_string(r.status()) + " " + r.body.substr(0, 300)
                                                  : "no answer: " + r.message));
  };
  for (int i = 0; Clock::now() < until; ++i) {
    switch ((i + c) % 4) {
      case 0: {
        const auto r = client.send("GET", "/health");
        ++log.sent["health"];
        if (!r.ok() || r.status() != 200 || r.body != R"({"ok":true,"service":"orv-core","version":"0.6.62"})")
          fault("GET /health", r);
        break;
      }
      case 1: {
        // Without a scope, by surface, and by conversation (one that sees
        // everything, one unknown to the gateway).
        json body = {{"query", i % 3 == 0 ? "tea" : "oolong office"}, {"k", 1 + i % 5}};
        switch (i % 4) {
          case 1:
            body["scope_filter"] = {{"surfaces", json::array({"slack"})}};
            break;
          case 2:
            body["scope_filter"] = {{"conversation_id", "load-open"}};
            break;
          case 3:
            body["scope_filter"] = {{"conversation_id", "load-" + std::to_string(i % kConversations)}};
            break;
          default:
            body["principal_id"] = "principal:person:ada";
            break;
        }
        const auto r = client.send("POST", "/api/v2/memory/recall", body.dump());
        ++log.sent["recall"];
        const json answer = json::parse(r.body, nullptr, false);
        if (!r.ok() || r.status() != 200 || !answer.is_object() || answer.value("ok", false) != true ||
            !answer["data"]["items"].is_array())
          fault("POST /api/v2/memory/recall", r);
        break;
      }
      case 2: {
        Acknowledged turn;
        turn.conversation_id = "load-" + std::to_string((c + i / 4) % kConversations);
        turn.principal_id = principal;
        turn.content = "turn " + std::to_string(c) + "/" + std::to_string(i);
        const json body = {{"principal_id", turn.principal_id}, {"surface", "slack"},
                           {"role", i % 8 == 2 ? "assistant" : "user"}, {"content", turn.content},
                           {"conversation_id", turn.conversation_id}};
        turn.sent_at_ms = now_ms();
        const auto t0 = Clock::now();
        const auto r = client.send("POST", "/api/v2/channels/turns", body.dump());
        const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        ++log.sent["turns"];
        if (!r.ok() || r.status() >= 500) {
          fault("POST /api/v2/channels/turns", r);
          break;
        }
        if (r.status() != 200) {
          // Refused, so it must not be a row.
          log.refused.push_back({r.status(), r.body, turn.content, took_ms});
          break;
        }
        const json answer = json::parse(r.body, nullptr, false);
        const json data = answer.is_object() ? answer.value("data", json()) : json();
        if (!data.is_object() || !data["gateway_message_id"].is_number_integer() ||
            data.value("conversation_id", "") != turn.conversation_id ||
            data.value("principal_id", "") != turn.principal_id || !data["recorded_at_ms"].is_number_integer()) {
          fault("POST /api/v2/channels/turns (answer)", r);
          break;
        }
        turn.message_id = data["gateway_message_id"].get<std::int64_t>();
        turn.recorded_at_ms = data["recorded_at_ms"].get<std::int64_t>();
        log.turns.push_back(std::move(turn));
        break;
      }
      default: {
        const auto r = client.send("GET", "/api/hooks");
        ++log.sent["hooks"];
        const json answer = json::parse(r.body, nullptr, false);
        if (!r.ok() || r.status() != 200 || !answer.is_object() || !answer["data"]["hooks"].is_array())
          fault("GET /api/hooks", r);
        break;
      }
    }
  }
}

TEST_F(ApiLoadTest, SixteenClientsForThirtySecondsGetNoServerErrorAndEveryAcknowledgedTurnIsARow) {
  std::vector<ClientLog> logs(kClients);
  std::vector<std::thread> clients;
  const auto until = Clock::now() + kLoadFor;
  for (int c = 0; c < kClients; ++c) clients.emplace_back([&, c] { run_client(*daemon_, c, until, logs[c]); });
  for (auto& t : clients) t.join();

  std::map<std::string, int> sent;
  std::vector<Acknowledged> turns;
  std::vector<Refused> refused;
  for (const auto& log : logs) {
    for (const auto& [route, n] : log.sent) sent[route] += n;
    for (const auto& f : log.faults) ADD_FAILURE() << f;
    turns.insert(turns.end(), log.turns.begin(), log.turns.end());
    refused.insert(refused.end(), log.refused.begin(), log.refused.end());
  }
  // Every route was really exercised, and the load was a load.
  for (const char* route : {"health", "recall", "turns", "hooks"}) EXPECT_GE(sent[route], 100) << route;
  ASSERT_FALSE(turns.empty());
  std::printf("[ load ] health %d, recall %d, turns %d (%zu acknowledged), hooks %d\n", sent["health"],
              sent["recall"], sent["turns"], turns.size(), sent["hooks"]);

  // Four writers at once with no pause between turns keep gateway.db's
  // write lock nearly always taken, so now and then a turn waits out its
  // whole busy time-out and is refused as locked. That is the only refusal
  // allowed, only after the full 2 seconds, and only now and then.
  for (const auto& r : refused) {
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, R"({"error":"database is locked","ok":false})");
    EXPECT_GE(r.took_ms, 2000) << "refused as locked before the busy time-out: " << r.body;
  }
  EXPECT_LE(refused.size() * 100, static_cast<std::size_t>(sent["turns"])) << "more than 1% of the turns refused";

  // The daemon is still up and serving.
  EXPECT_EQ(daemon_->get("/health").status, 200);
  EXPECT_TRUE(daemon_->socket_answers()) << daemon_->stderr_text();

  // Each acknowledged turn is the row its id names, holding what was sent,
  // and there is no row besides them.
  std::map<std::int64_t, std::vector<std::string>> rows;
  for (auto& row : rows_of(gateway_db(), "SELECT id, conversation_id, role, content, principal_id FROM gateway_messages"))
    rows[std::stoll(row[0])] = row;
  std::set<std::int64_t> ids;
  for (const auto& turn : turns) {
    EXPECT_TRUE(ids.insert(turn.message_id).second) << "message id acknowledged twice: " << turn.message_id;
    EXPECT_GE(turn.recorded_at_ms, turn.sent_at_ms) << turn.content;
    const auto it = rows.find(turn.message_id);
    if (it == rows.end()) {
      ADD_FAILURE() << "acknowledged turn " << turn.message_id << " (" << turn.content << ") has no row";
      continue;
    }
    EXPECT_EQ(it->second[1], turn.conversation_id) << turn.content;
    EXPECT_EQ(it->second[3], turn.content);
    EXPECT_EQ(it->second[4], turn.principal_id) << turn.content;
  }
  EXPECT_EQ(rows.size(), turns.size()) << "rows that no acknowledgement names";
  std::set<std::string> stored;
  for (const auto& [id, row] : rows) stored.insert(row[3]);
  for (const auto& r : refused) EXPECT_FALSE(stored.contains(r.content)) << "a refused turn was stored: " << r.content;

  // The conversations were each created once, by their first turn.
  const auto conversations = rows_of(gateway_db(), "SELECT id, source FROM gateway_conversations ORDER BY id");
  ASSERT_EQ(conversations.size(), static_cast<std::size_t>(kConversations + 1));
  for (int k = 0; k < kConversations; ++k) {
    EXPECT_EQ(conversations[k][0], "load-" + std::to_string(k));
    EXPECT_EQ(conversations[k][1], "slack");
  }
  EXPECT_EQ(conversations[kConversations][0], "load-open");
}

}  // namespace
}  // namespace orv::testing
