// Result delivery: the target chosen from the run history, the phone relay
// against the gateway stand-in, the `call` child through a stand-in program,
// the owner principal from a console database and the inbox row in a real
// board.db.
#include "scheduler/delivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scheduler/inbox.h"
#include "sqlite/sqlite.h"
#include "support/chat_gateway_standin.h"
#include "support/kind_run_fixture.h"
#include "support/scoped_env.h"
#include "util/file.h"
#include "util/json_instances.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ChatAnswer;
using Kind = DeliveryTarget::Kind;

constexpr const char* kInboxSchema =
    "CREATE TABLE gateway_in_app_inbox (id INTEGER PRIMARY KEY AUTOINCREMENT, principal_id TEXT "
    "NOT NULL, kind TEXT NOT NULL, task_id TEXT, payload_json TEXT NOT NULL, read_at DATETIME, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";

void sql(const fs::path& file, const std::string& text) {
  auto c = sqlite::Connection::open(file.string(), sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(c) << c.error().chain();
  ASSERT_TRUE(c->execute_batch(text)) << text;
}

class Delivery : public testing::KindRunTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    const std::string root = dir_.path().string();
    env_.set("ORV_MEMORY_ROOT", root.c_str());
    dir_.write("memory.toml", "");
    env_.set("ORV_BOARD_DB", (dir_.path() / "board.db").string().c_str());
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    task_id_ = task("history", "notify", "x").row.id;
  }
  // A run of the history task that delivered to `label`, `days` ago.
  void delivered(const std::string& label, int days = 0, std::optional<bool> ok = true) {
    auto run = db_->start_task_run(task_id_, "history", std::nullopt);
    ASSERT_TRUE(run);
    ASSERT_TRUE(db_->finish_task_run(*run, "did_the_job", std::nullopt, std::nullopt, label, ok,
                                     std::nullopt));
    testing::exec(*db_, "UPDATE scheduled_task_runs SET started_at = datetime('now', '-" +
                            std::to_string(days) + " days') WHERE id = " + std::to_string(*run));
  }
  fs::path gateway_db() const { return dir_.path() / "MCP-servers/orv-console/gateway.db"; }
  DeliveryRoute route(std::uint64_t secs = 300) const {
    return {dir_.path(), dir_.path() / "bin/orv-core", secs};
  }
  // A program standing in for `orv-core call`: its arguments and the gate
  // variables it saw go to calls.txt; the tool name picks what it does.
  void stand_in() {
    script("bin/orv-core",
           "printf '%s|' \"$@\" >> \"$0.calls\"\n"
           "printf 'scope=%s url=%s token=%s\\n' \"${ORV_CONVERSATION_SCOPE-unset}\" "
           "\"${ORV_PHONE_GATE_URL-unset}\" \"${ORV_PHONE_GATE_TOKEN-unset}\" >> \"$0.calls\"\n"
           "case \"$CALL_MODE\" in\n"
           "  silent) exit 1 ;;\n"
           "  loud) printf '  %0250d  \\n' 0 >&2; exit 3 ;;\n"
           "  hang) sleep 30 ;;\n"
           "esac\n"
           "echo sent");
  }
  std::string calls() const { return file_text(dir_.path() / "bin/orv-core.calls"); }

  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  std::int64_t task_id_ = 0;
};

TEST_F(Delivery, LabelsOfTheFourTargets) {
  EXPECT_EQ(DeliveryTarget::chat("telegram", "4711").label(), "telegram:4711");
  EXPECT_EQ(DeliveryTarget::slack("C0ABC").label(), "slack:C0ABC");
  EXPECT_EQ(DeliveryTarget::phone_relay().label(), "relay:phone");
  EXPECT_EQ(DeliveryTarget::in_app("principal:ada").label(), "inapp:principal:ada");
}

TEST_F(Delivery, TheRelayCountsForThirtyDays) {
  delivered("slack:C0ABC", 0);
  delivered("relay:phone", 31);
  EXPECT_EQ(choose_delivery_target(*db_, std::nullopt), DeliveryTarget::slack("C0ABC"));
  delivered("relay:phone", 29);
  EXPECT_EQ(choose_delivery_target(*db_, std::nullopt), DeliveryTarget::phone_relay());
}

TEST_F(Delivery, AFailedRelayDeliveryDoesNotSteer) {
  delivered("relay:phone", 1, false);
  EXPECT_EQ(choose_delivery_target(*db_, "principal:ada"), DeliveryTarget::in_app("principal:ada"));
  delivered("relay:phone", 1, std::nullopt);  // unknown counts as delivered
  EXPECT_EQ(choose_delivery_target(*db_, "principal:ada"), DeliveryTarget::phone_relay());
}

TEST_F(Delivery, TheNewestChatLabelWins) {
  struct Case {
    std::vector<std::string> oldest_first;
    DeliveryTarget want;
  };
  // (The relay's use is older than its 30 days, so the history decides.)
  const std::vector<Case> cases = {
      {{"slack:C0ABC", "Telegram: 4711 ", "relay:phone", "inapp:owner"},
       DeliveryTarget::chat("telegram", "4711")},
      {{"slack:C0ABC"}, DeliveryTarget::slack("C0ABC")},
      {{"sms:123", "web:"}, DeliveryTarget::in_app("owner")},
      {{"nocolon", " WhatsApp :+49 1"}, DeliveryTarget::chat("whatsapp", "+49 1")},
      {{}, DeliveryTarget::in_app("owner")},
  };
  for (const auto& c : cases) {
    testing::exec(*db_, "DELETE FROM scheduled_task_runs");
    for (const auto& label : c.oldest_first) delivered(label, label == "relay:phone" ? 31 : 0);
    EXPECT_EQ(choose_delivery_target(*db_, std::nullopt), c.want)
        << choose_delivery_target(*db_, std::nullopt).label() << " for " << c.oldest_first.size();
  }
  EXPECT_EQ(choose_delivery_target(*db_, std::nullopt).label(), "inapp:owner");
}

TEST_F(Delivery, EveryChatWordIsAChannelButSlack) {
  for (std::string_view word : kChatChannels) {
    testing::exec(*db_, "DELETE FROM scheduled_task_runs");
    delivered(std::string(word) + ":r1");
    const DeliveryTarget want = word == "slack" ? DeliveryTarget::slack("r1")
                                                : DeliveryTarget::chat(std::string(word), "r1");
    EXPECT_EQ(choose_delivery_target(*db_, std::nullopt), want) << word;
  }
}

TEST_F(Delivery, TheRelayAnswers) {
  struct Case {
    ChatAnswer answer;
    std::string want;  // the error chain; empty for success
  };
  const std::vector<Case> cases = {
      {ChatAnswer::json(R"({"delivered":true})"), ""},
      {ChatAnswer::json(R"({"delivered":false,"reason":"no paired phone"})"),
       "phone not reached (no paired phone)"},
      {ChatAnswer::json(""), "phone not reached (not delivered)"},
      {ChatAnswer::json(R"({"delivered":"true"})"), "phone not reached (not delivered)"},
      {ChatAnswer::json("{}", 502), "gateway /chat/notify answered 502 Bad Gateway"},
  };
  for (const auto& c : cases) gateway_.script("/chat/notify", {c.answer});
  for (const auto& c : cases) {
    auto got = deliver(DeliveryTarget::phone_relay(), "hello", route());
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().chain();
      EXPECT_EQ(*got, "relay:phone");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().chain(), c.want);
    }
  }
  const auto sent = gateway_.requests("/chat/notify");
  ASSERT_EQ(sent.size(), cases.size());
  EXPECT_EQ(json::parse(sent[0].body), json({{"text", "hello"}}));
  EXPECT_FALSE(sent[0].secret.has_value());
}

TEST_F(Delivery, TheRelayCarriesTheSecretOnlyWhenSet) {
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "");
  gateway_.script("/chat/notify", {ChatAnswer::json(R"({"delivered":true})")});
  ASSERT_TRUE(deliver(DeliveryTarget::phone_relay(), "a", route()));
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3");
  ASSERT_TRUE(deliver(DeliveryTarget::phone_relay(), "b", route()));
  const auto sent = gateway_.requests("/chat/notify");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].secret.has_value());
  EXPECT_EQ(sent[1].secret, "s3");
}

TEST_F(Delivery, AnUnreachableRelayKeepsItsCause) {
  env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:1");
  auto got = deliver(DeliveryTarget::phone_relay(), "a", route());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "gateway /chat/notify unreachable");
  EXPECT_EQ(got.error().causes().size(), 1u);
}

TEST_F(Delivery, ChannelAndSlackCallTheirServersWithoutTheGate) {
  stand_in();
  env_.set("ORV_CONVERSATION_SCOPE", "phone:1");
  env_.set("ORV_PHONE_GATE_URL", "http://gate");
  env_.set("ORV_PHONE_GATE_TOKEN", "t");
  env_.set("CALL_MODE", "ok");
  auto channel = deliver(DeliveryTarget::chat("telegram", "4711"), "Hi \"you\"", route());
  ASSERT_TRUE(channel) << channel.error().chain();
  EXPECT_EQ(*channel, "telegram:4711");
  auto slack = deliver(DeliveryTarget::slack("C0ABC"), "Hi", route());
  ASSERT_TRUE(slack) << slack.error().chain();
  EXPECT_EQ(*slack, "slack:C0ABC");
  EXPECT_EQ(calls(),
            "call|orv-channels|channel_send|"
            R"({"channel":"telegram","message":"Hi \"you\"","recipient":"4711"}|)"
            "scope=unset url=unset token=unset\n"
            R"(call|slack|slack_send_message|{"channel":"C0ABC","text":"Hi"}|)"
            "scope=unset url=unset token=unset\n");
}

TEST_F(Delivery, AFailedCallSaysWhichToolAndWhy) {
  stand_in();
  env_.set("CALL_MODE", "silent");
  auto silent = deliver(DeliveryTarget::chat("web", "w"), "x", route());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().chain(), "orv-channels::channel_send failed: ");
  env_.set("CALL_MODE", "loud");
  auto loud = deliver(DeliveryTarget::slack("C1"), "x", route());
  ASSERT_FALSE(loud);
  EXPECT_EQ(loud.error().chain(), "slack::slack_send_message failed: " + std::string(200, '0'));
}

TEST_F(Delivery, ACallPastTheLimitIsEnded) {
  stand_in();
  env_.set("CALL_MODE", "hang");
  const auto start = std::chrono::steady_clock::now();
  auto got = deliver(DeliveryTarget::chat("web", "w"), "x", route(1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().chain(), "orv-channels::channel_send failed: timed out after 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Delivery, AProgramThatCannotStart) {
  auto got = deliver(DeliveryTarget::chat("web", "w"), "x", route());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "spawn " + (dir_.path() / "bin/orv-core").string() + " call orv-channels channel_send");
}

TEST_F(Delivery, TheOwnerIsTheNewestUserPrincipal) {
  EXPECT_EQ(latest_user_principal(), std::nullopt);
  EXPECT_FALSE(fs::exists(gateway_db()));
  fs::create_directories(gateway_db().parent_path());
  sql(gateway_db(), "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, role TEXT, principal_id TEXT)");
  EXPECT_EQ(latest_user_principal(), std::nullopt);
  sql(gateway_db(),
      "INSERT INTO gateway_messages (role, principal_id) VALUES ('user', 'principal:ada'), "
      "('user', 'guest:1'), ('assistant', 'principal:bot'), ('user', NULL)");
  EXPECT_EQ(latest_user_principal(), "principal:ada");
  sql(gateway_db(), "INSERT INTO gateway_messages (role, principal_id) VALUES ('user', 'principal:bo')");
  EXPECT_EQ(latest_user_principal(), "principal:bo");
}

TEST_F(Delivery, TheInboxRow) {
  sql(dir_.path() / "board.db", kInboxSchema);
  auto got = deliver(DeliveryTarget::in_app("principal:ada"), "Send \"it\" ⏰", route());
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(*got, "inapp:principal:ada");
  auto board = db::Database::open_existing((dir_.path() / "board.db").string());
  ASSERT_TRUE(board);
  EXPECT_EQ(testing::one(**board,
                         "SELECT principal_id || '|' || kind || '|' || COALESCE(task_id, 'NULL') "
                         "|| '|' || payload_json || '|' || COALESCE(read_at, 'NULL') || '|' || "
                         "(created_at IS NOT NULL) FROM gateway_in_app_inbox"),
            R"(principal:ada|commitment|NULL|{"message":"Send \"it\" ⏰"}|NULL|1)");
}

TEST_F(Delivery, TheInboxNeverCreatesBoardDb) {
  auto missing = insert_inbox_item("owner", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open board.db for inbox insert");
  EXPECT_EQ(missing.error().causes().size(), 1u);
  EXPECT_FALSE(fs::exists(dir_.path() / "board.db"));

  sql(dir_.path() / "board.db", "CREATE TABLE other (x)");
  auto no_table = insert_inbox_item("owner", "x");
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error().chain(),
            "insert gateway_in_app_inbox: no such table: gateway_in_app_inbox");
}

TEST_F(Delivery, TheBoardPathFollowsTheEnvironment) {
  env_.set("ORV_BOARD_DB", nullptr);
  env_.set("ORV_PROJECT_PATH", "/srv/p");
  sql(dir_.path() / "board.db", kInboxSchema);
  auto got = insert_inbox_item("owner", "x");
  ASSERT_FALSE(got);  // /srv/p/board.db is not there
  env_.set("ORV_PROJECT_PATH", dir_.path().string().c_str());
  EXPECT_TRUE(insert_inbox_item("owner", "x"));
}

}  // namespace
}  // namespace orv::scheduler
