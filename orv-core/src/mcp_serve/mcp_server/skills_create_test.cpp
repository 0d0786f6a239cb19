// qc_skills_create over a real core database, a gateway.db with the
// gateway's three console tables and the loopback gateway stand-in: the
// rows, schedule and notes of a creation, the stored forms of the optional
// arguments, every refusal leaving both databases as they were, the cap,
// and two creations of one name at once.
#include "mcp_server/skills_create.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_server/context.h"
#include "mcp_server/execute_tool.h"
#include "support/console_skills_db.h"
#include "support/core_db.h"
#include "support/free_port.h"
#include "support/gateway_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;
using orv::testing::GatewayAnswer;

constexpr const char* kPrompt = "Summarise today's mail and calendar for me.";
constexpr const char* kIntro =
    "Open the gateway and you'll see a new conversation. Reply in it to talk to the skill.";

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

class SkillsCreate : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    gateway_db_ = dir_.path() / "MCP-servers" / "orv-console" / "gateway.db";
    orv::testing::create_console_skills_db(gateway_db_);
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("GATEWAY_BASE_URL", nullptr);
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    for (const char* name : {"ORV_GATEWAY_DB_PATH", "ORV_SKILLS_SOFT_CAP", "ORV_SKILL_CONSOLE_MAX_ACTIVE",
                             "ORV_GATEWAY_SCHEDULER_SECRET", "ORV_SKILL_DRYRUN_TIMEOUT_SECS", "ORV_USER_NAME",
                             "ORV_USER_EMAIL"})
      env_.set(name, nullptr);
    context_.db = db_;
  }

  static json arguments(std::string name = "daily-digest") {
    return {{"name", std::move(name)}, {"display_name", "Daily Digest"}, {"prompt_template", kPrompt}};
  }
  Result<json> create(const json& args) { return tool_skills_create(args, context_); }
  static std::string text(const json& result) { return result.at("content").at(0).at("text").get<std::string>(); }
  std::vector<std::string> rows(std::string_view sql) { return orv::testing::console_skills_rows(gateway_db_, sql); }
  // Rows of the three tables, skill tasks and self principals: what a
  // refused call must leave as it found.
  std::string written() {
    return fmt::format("{}|{}|{}|{}|{}", rows("SELECT COUNT(*) FROM skills_meta")[0],
                       rows("SELECT COUNT(*) FROM gateway_conversations")[0],
                       rows("SELECT COUNT(*) FROM skill_console_bindings")[0],
                       orv::testing::one(*db_, "SELECT COUNT(*) FROM scheduled_tasks WHERE name LIKE 'skill:%'"),
                       orv::testing::one(*db_, "SELECT COUNT(*) FROM principals WHERE is_self = 1"));
  }
  void clear_gateway() {
    orv::testing::gateway_exec(
        gateway_db_, "DELETE FROM skill_console_bindings; DELETE FROM gateway_conversations; DELETE FROM skills_meta;");
  }
  void add_catalogue_tool(std::string_view server, std::string_view tool) {
    ASSERT_TRUE(db_->upsert_server(server, db::MCPConnectionType::STDIO{std::string(server), {}}, std::nullopt));
    orv::testing::exec(*db_, fmt::format("INSERT INTO tools (server_id, name, enabled) SELECT id, '{}', 1 FROM "
                                         "mcp_servers WHERE name = '{}'",
                                         tool, server));
  }

  std::filesystem::path gateway_db_;
  orv::testing::EnvGuard env_;
  orv::testing::GatewayStandin gateway_;
  ServerContext context_;
};

TEST_F(SkillsCreate, WritesTheSkillItsTabItsBindingAndItsSchedule) {
  gateway_.answer("/chat/skill-fire",
                  GatewayAnswer::with(R"({"response":"3 meetings today.","toolsCalled":[{"tool":"calendar"}]})"));
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  json args = arguments("  daily-digest  ");
  args["display_name"] = "  Daily Digest ";
  args["schedule_cron"] = "0 9 * * *";
  args["schedule_timezone"] = "Asia/Tokyo";
  auto result = create(args);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(text(*result), std::string("\u2705 Created skill `daily-digest` (id=1). Console tab is at "
                                       "`workbench:skill-console:daily-digest`. ") +
                               kIntro +
                               "\nNotes: cron `0 9 * * *` registered (next fire honors expression); dry run OK "
                               "\u2014 17 chars, 1 tool call(s). Preview:\n3 meetings today.");

  const std::string self = orv::testing::one(*db_, "SELECT id FROM principals WHERE is_self = 1");
  ASSERT_TRUE(self.starts_with("principal:self:")) << self;
  EXPECT_EQ(rows("SELECT id, name, display_name, prompt_template, schedule_cron, output_format, principal_id, "
                 "prefer_model, delivery_mode, delivery_target, required_tools, parameters_json, history_window, "
                 "ephemeral, stopping_points_json, current_phase, is_active FROM skills_meta"),
            std::vector<std::string>{"1|daily-digest|Daily Digest|" + std::string(kPrompt) +
                                     "|0 9 * * *|markdown|" + self + "|NULL|console|NULL|NULL|NULL|0|0|NULL|0|1"});
  EXPECT_EQ(rows("SELECT id, title, source, sender_name, conversation_type, principal_id FROM gateway_conversations"),
            std::vector<std::string>{"workbench:skill-console:daily-digest|Daily Digest|skill-console|Daily "
                                     "Digest|skill_console|" +
                                     self});
  EXPECT_EQ(rows("SELECT conversation_id, skill_id FROM skill_console_bindings"),
            std::vector<std::string>{"workbench:skill-console:daily-digest|1"});
  // 09:00 in Tokyo (UTC+9, no summer time) is midnight UTC.
  EXPECT_EQ(orv::testing::texts(*db_, "SELECT name || '|' || schedule || '|' || schedule_type || '|' || payload_type "
                                      "|| '|' || payload || '|' || one_shot || '|' || enabled || '|' || timezone || "
                                      "'|' || substr(next_run_at, 11) FROM scheduled_tasks"),
            std::vector<std::string>{"skill:daily-digest|0 9 * * *|cron|skill_run|{\"conversation_id\":\"workbench:"
                                     "skill-console:daily-digest\",\"skill_id\":1}|0|1|Asia/Tokyo|T00:00:00.000Z"});

  const auto fired = gateway_.requests();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].path, "/chat/skill-fire");
  EXPECT_EQ(json::parse(fired[0].body),
            json::parse(R"({"conversationId":"workbench:skill-console:daily-digest","dryRun":true,"skillId":1})"));
  EXPECT_EQ(fired[0].secret, "s3cret");

  // The in-process executor runs the same handler; the name is now taken,
  // and the self principal is the one already made.
  auto again = execute_tool(db_, "qc_skills_create", arguments().dump(), "", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "skill name 'daily-digest' already exists");
  args["name"] = "second-digest";
  args.erase("schedule_cron");
  auto second = execute_tool(db_, "qc_skills_create", args.dump(), "", false);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_TRUE(text(second->first).starts_with("\u2705 Created skill `second-digest` (id=2).")) << text(second->first);
  EXPECT_EQ(rows("SELECT DISTINCT principal_id FROM skills_meta"), std::vector<std::string>{self});
  EXPECT_EQ(written(), "2|2|2|1|1");
}

TEST_F(SkillsCreate, NotesComeInOrderAndNoneEndsTheAnswerAtTheIntro) {
  gateway_.answer("/chat/skill-fire", GatewayAnswer::with(R"({"error":"no such skill"})"));
  struct Case {
    json extra;
    std::string notes;
  };
  const Case cases[] = {
      {json::object(), "\nNotes: dry run refused: no such skill"},
      {{{"delivery_mode", "relay"}},
       "\nNotes: delivery_mode `relay`: scheduled runs are texted on the orv line; dry run refused: no such skill"},
      {{{"delivery_mode", "broadcast"}, {"delivery_target", "slack:C1"}, {"history_window", 3}, {"ephemeral", true},
        {"schedule_cron", "*/5 * * * *"}},
       "\nNotes: cron `*/5 * * * *` registered (next fire honors expression); delivery_mode `broadcast` recorded "
       "(Phase 2 wires channel posting); history_window=3 recorded (Phase 2 wires injection); ephemeral=true "
       "recorded (Phase 2 wires auto-cleanup after first reply); dry run refused: no such skill"},
      {{{"delivery_mode", "channel"}, {"delivery_target", ""}, {"history_window", 1}},
       "\nNotes: delivery_mode `channel` recorded (Phase 2 wires channel posting); history_window=1 recorded "
       "(Phase 2 wires injection); dry run refused: no such skill"},
  };
  int n = 0;
  for (const Case& c : cases) {
    json args = arguments("notes-" + std::to_string(++n));
    args.update(c.extra);
    auto result = create(args);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(text(*result), fmt::format("\u2705 Created skill `notes-{}` (id={}). Console tab is at "
                                         "`workbench:skill-console:notes-{}`. {}{}",
                                         n, n, n, kIntro, c.notes));
  }
  // Gateway down: no dry-run note, so no notes at all.
  const std::string down = "http://127.0.0.1:" + std::to_string(orv::testing::free_loopback_port());
  env_.set("ORV_GATEWAY_URL", down.c_str());
  auto quiet = create(arguments("quiet-one"));
  ASSERT_TRUE(quiet) << quiet.error().chain();
  EXPECT_TRUE(text(*quiet).ends_with(std::string("`workbench:skill-console:quiet-one`. ") + kIntro)) << text(*quiet);
}

TEST_F(SkillsCreate, OptionalArgumentsAreStoredInTheirForms) {
  env_.set("ORV_SKILLS_SOFT_CAP", "100");
  add_catalogue_tool("files", "read");
  struct Case {
    json extra;
    std::string column;
    std::string stored;
  };
  const std::string name41 = "a" + repeat("b-9", 13) + "c";
  const Case cases[] = {
      {json::object(), "output_format || '|' || delivery_mode || '|' || history_window || '|' || ephemeral",
       "markdown|console|0|0"},
      {{{"name", "abc"}}, "name", "abc"},
      {{{"name", name41}}, "name", name41},
      {{{"name", " \t abc2 \n"}}, "name", "abc2"},
      {{{"display_name", "   "}}, "quote(display_name)", "''"},
      {{{"prompt_template", " " + repeat("x", 18) + " "}}, "length(prompt_template)", "20"},
      {{{"prompt_template", repeat("x", 8000)}}, "length(prompt_template)", "8000"},
      {{{"output_format", "yaml"}, {"prefer_model", "gpt-x"}, {"parameters_json", "{\"type\":\"object\"}"}},
       "output_format || '|' || prefer_model || '|' || parameters_json", "yaml|gpt-x|{\"type\":\"object\"}"},
      {{{"delivery_mode", "relay"}}, "delivery_mode || '|' || quote(delivery_target)", "relay|NULL"},
      {{{"delivery_mode", "channel"}, {"delivery_target", "slack:C1"}}, "delivery_target", "slack:C1"},
      {{{"prefer_model", nullptr}, {"schedule_cron", nullptr}, {"output_format", 5}},
       "quote(prefer_model) || '|' || quote(schedule_cron) || '|' || output_format", "NULL|NULL|markdown"},
      {{{"stopping_points", json::array({"a"})}}, "stopping_points_json", R"({"stopping_points":["a"]})"},
      {{{"stopping_points", {{"stopping_points", json::array()}, {"x", 1}}}}, "stopping_points_json",
       R"({"stopping_points":[],"x":1})"},
      {{{"stopping_points", nullptr}}, "quote(stopping_points_json)", "NULL"},
      {{{"required_tools", nullptr}}, "required_tools", "null"},
      {{{"required_tools", "files/read"}}, "required_tools", "\"files/read\""},
      {{{"required_tools", "nowhere/at-all"}}, "required_tools", "\"nowhere/at-all\""},
      {{{"required_tools", json::array({"files/read", 7})}}, "required_tools", R"(["files/read",7])"},
      {{{"history_window", 50}}, "history_window", "50"},
      {{{"history_window", 2.5}}, "history_window", "0"},
      {{{"history_window", 18446744073709551615ull}}, "history_window", "0"},
      {{{"history_window", "7"}}, "history_window", "0"},
      {{{"ephemeral", true}}, "ephemeral", "1"},
      {{{"ephemeral", "true"}}, "ephemeral", "0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    json args = arguments("form-" + std::to_string(++n));
    args.update(c.extra);
    SCOPED_TRACE(args.dump());
    auto result = create(args);
    ASSERT_TRUE(result) << result.error().chain();
    const std::string id = std::to_string(n);
    EXPECT_EQ(rows("SELECT " + c.column + " FROM skills_meta WHERE id = " + id), std::vector<std::string>{c.stored});
  }
}

TEST_F(SkillsCreate, RefusalsNameTheirCauseAndWriteNothing) {
  const auto without = [](const char* key) {
    json a = arguments();
    a.erase(key);
    return a;
  };
  const auto with = [](json extra) {
    json a = arguments();
    a.update(extra);
    return a;
  };
  const std::string pattern = "name must match ^[a-z][a-z0-9-]{2,40}$ \u2014 got ";
  struct Case {
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {without("name"), "'name' is required"},
      {with({{"name", 5}}), "'name' is required"},
      {without("display_name"), "'display_name' is required"},
      {without("prompt_template"), "'prompt_template' is required"},
      {with({{"name", 5}, {"prompt_template", nullptr}}), "'name' is required"},
      {with({{"stopping_points", "a"}}), "stopping_points must be a JSON object or array"},
      {with({{"stopping_points", 3}, {"name", "AB"}}), "stopping_points must be a JSON object or array"},
      {with({{"name", "ab"}}), pattern + "'ab'"},
      {with({{"name", "Abc"}}), pattern + "'Abc'"},
      {with({{"name", "1bc"}}), pattern + "'1bc'"},
      {with({{"name", "ab_c"}}), pattern + "'ab_c'"},
      {with({{"name", "a" + repeat("b", 41)}}), pattern + "'a" + repeat("b", 41) + "'"},
      {with({{"name", "   "}}), pattern + "''"},
      {with({{"prompt_template", std::string(kPrompt) + " {{token}}"}}),
       "prompt_template may not reference principal_id or token variables"},
      {with({{"prompt_template", std::string(kPrompt) + " {{principal_id}}"}}),
       "prompt_template may not reference principal_id or token variables"},
      {with({{"prompt_template", repeat("x", 19)}}), "prompt_template must be 20-8000 chars (got 19)"},
      {with({{"prompt_template", repeat("x", 8001)}}), "prompt_template must be 20-8000 chars (got 8001)"},
      {with({{"prompt_template", repeat("\u20ac", 3000)}}), "prompt_template must be 20-8000 chars (got 9000)"},
      {with({{"delivery_mode", "Console"}}),
       "delivery_mode must be one of console|channel|broadcast|relay \u2014 got 'Console'"},
      {with({{"delivery_mode", "channel"}}), "delivery_target is required when delivery_mode != 'console'"},
      {with({{"delivery_mode", "broadcast"}, {"delivery_target", nullptr}}),
       "delivery_target is required when delivery_mode != 'console'"},
      {with({{"history_window", -1}}), "history_window must be 0..=50 \u2014 got -1"},
      {with({{"history_window", 51}}), "history_window must be 0..=50 \u2014 got 51"},
      {with({{"schedule_cron", "0 9 * * *"}, {"schedule_timezone", "Mars/Olympus"}}),
       "\"Mars/Olympus\" is not an IANA timezone name \u2014 use one like `Europe/London`, or omit it to follow "
       "whoever owns the schedule"},
      // Expressions the scheduler cannot run refuse the call in its words.
      {with({{"schedule_cron", ""}}), "invalid cron: : empty expression"},
      {with({{"schedule_cron", "61 * * * *"}}), "invalid cron: 61 * * * *: minute: 61 is out of range 0-59"},
      {with({{"schedule_cron", "0 0 31 2 *"}}), "no upcoming run for cron: 0 0 31 2 *"},
      {with({{"required_tools", json::array({"nosuch/tool", 7, "bare", " nosuch/tool "})}}),
       "required_tools do not resolve \u2014 no skill was created:\n  - server 'nosuch' is not in the catalog or is "
       "not active\n  - required_tools entry 'bare' is not in 'server/tool' form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto result = create(c.args);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error().chain(), c.error);
    EXPECT_EQ(written(), "0|0|0|0|0");
  }
  EXPECT_EQ(gateway_.requests().size(), 0u);
}

TEST_F(SkillsCreate, ATakenNameIsRefusedAndTheExistingSkillKept) {
  orv::testing::gateway_exec(
      gateway_db_, "INSERT INTO skills_meta (name, display_name, prompt_template) VALUES ('daily-digest', 'D', 'p')");
  auto result = create(arguments("  daily-digest"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "skill name 'daily-digest' already exists");
  EXPECT_EQ(written(), "1|0|0|0|0");
}

TEST_F(SkillsCreate, TheCapCountsActiveSkills) {
  struct Case {
    const char* soft;
    const char* legacy;
    int active;
    std::string error;  // empty: created
  };
  const std::string tail =
      " \u2014 `/disable` a skill from its tab or set ORV_SKILLS_SOFT_CAP (or legacy ORV_SKILL_CONSOLE_MAX_ACTIVE)";
  const Case cases[] = {
      {nullptr, nullptr, 19, ""},
      {nullptr, nullptr, 20, "active skill soft cap reached (20/20)" + tail},
      {"0", "5", 0, "active skill soft cap reached (0/0)" + tail},
      {"+3", nullptr, 2, ""},
      {"3", nullptr, 3, "active skill soft cap reached (3/3)" + tail},
      {"-1", nullptr, 0, "active skill soft cap reached (0/-1)" + tail},
      {"x", "2", 2, "active skill soft cap reached (2/2)" + tail},
      {" 1", nullptr, 1, ""},
      {"", "1", 1, "active skill soft cap reached (1/1)" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.soft ? c.soft : "-", c.legacy ? c.legacy : "-", c.active));
    clear_gateway();
    orv::testing::exec(*db_, "DELETE FROM principals WHERE is_self = 1");
    env_.set("ORV_SKILLS_SOFT_CAP", c.soft);
    env_.set("ORV_SKILL_CONSOLE_MAX_ACTIVE", c.legacy);
    std::string seed;
    for (int i = 0; i < c.active; ++i)
      seed += fmt::format("INSERT INTO skills_meta (name, display_name, prompt_template) VALUES ('on-{}', 'x', 'p');", i);
    // Inactive skills never count.
    for (int i = 0; i < 3; ++i)
      seed += fmt::format(
          "INSERT INTO skills_meta (name, display_name, prompt_template, is_active) VALUES ('off-{}', 'x', 'p', 0);", i);
    orv::testing::gateway_exec(gateway_db_, seed);
    auto result = create(arguments());
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().chain();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().chain(), c.error);
      EXPECT_EQ(rows("SELECT COUNT(*) FROM gateway_conversations")[0], "0");
      EXPECT_EQ(orv::testing::one(*db_, "SELECT COUNT(*) FROM principals WHERE is_self = 1"), "0");
    }
  }
}

TEST_F(SkillsCreate, ATaskOfTheSameNameBecomesANoteAndTheSkillStands) {
  ASSERT_TRUE(db_->add_scheduled_task("skill:daily-digest", "0 8 * * *", "cron", "query", "x", false, std::nullopt,
                                      std::nullopt));
  json args = arguments();
  args["schedule_cron"] = "0 9 * * *";
  auto result = create(args);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_NE(text(*result).find("\nNotes: cron `0 9 * * *` recorded but scheduler register failed: Query returned no "
                               "rows (use /cron to retry)"),
            std::string::npos)
      << text(*result);
  EXPECT_EQ(written(), "1|1|1|1|1");
}

TEST_F(SkillsCreate, WithoutGatewayDbNothingIsWritten) {
  const auto missing = dir_.path() / "elsewhere" / "gateway.db";
  env_.set("ORV_GATEWAY_DB_PATH", missing.c_str());
  auto result = create(arguments());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "gateway.db not found at " + missing.string());

  // A folder where the file should be cannot be opened.
  std::filesystem::create_directories(missing);
  result = create(arguments());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().chain().starts_with("open gateway.db at " + missing.string() + ": "))
      << result.error().chain();
  EXPECT_EQ(written(), "0|0|0|0|0");
}

TEST_F(SkillsCreate, OfTwoCreationsOfOneNameAtOnceOneSucceeds) {
  // Hold the gateway's write lock so that both calls are in flight before
  // either can write; the lock goes well within their 2-second wait.
  auto holder = orv::testing::open_gateway_fixture(gateway_db_);
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE"));
  std::vector<Result<json>> outcomes(2, fail("not run"));
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
      callers.emplace_back([&, i] { outcomes[i] = create(arguments()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(holder.execute_batch("COMMIT"));
  }
  int created = 0;
  for (const auto& o : outcomes) {
    if (o) {
      ++created;
    } else {
      EXPECT_EQ(o.error().chain(), "skill name 'daily-digest' already exists");
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(written(), "1|1|1|0|1");
}

}  // namespace
}  // namespace orv::mcp_server
