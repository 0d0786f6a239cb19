// qc_skills_create through `orv-core mcp-server` over standard input and
// output: a creation with its schedule and the gateway stand-in's dry run,
// then a repeated name and a bad zone refused, and the rows left in the
// project's gateway.db and orv-core.db.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/console_skills_db.h"
#include "support/gateway_standin.h"
#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

std::string call_line(int id, const json& arguments) { return tools_call_line(id, "qc_skills_create", arguments); }

// One run sends three calls: a creation, the same creation again, and one with a bad zone. The
// databases are read after the server has ended, so they show what all three left behind together.
TEST(McpSkillsCreate, CreatesOnceThenRefusesWithoutWriting) {
  TempDir dir;
  const auto gateway_db = dir.path() / "MCP-servers" / "orv-console" / "gateway.db";
  // The console's tables must exist before the server starts, because the creation writes into
  // them.
  create_console_skills_db(gateway_db);
  GatewayStandin gateway;
  // The answer is registered before the run, since the dry run calls this path while the creation
  // is being handled.
  gateway.answer("/chat/skill-fire", GatewayAnswer::with(R"({"response":"Inbox: 2 new.","toolsCalled":[]})"));

  RunOptions options = in_project(dir.path());
  options.env.emplace_back("ORV_GATEWAY_URL", gateway.base_url());
  // Keeps the default scan task out, so the skill's own task is the only row expected in
  // scheduled_tasks.
  options.env.emplace_back("ORV_CONTRADICTION_SCAN_SCHEDULE", "off");
  const json skill = {{"name", "daily-digest"},
                      {"display_name", "Daily Digest"},
                      {"prompt_template", "Summarise today's mail for me, briefly."},
                      {"schedule_cron", "30 7 * * 1-5"},
                      {"schedule_timezone", "Europe/London"}};
  json bad_zone = skill;
  // A new name ensures that the third call can fail only for its zone and not as a duplicate.
  bad_zone["name"] = "other-digest";
  bad_zone["schedule_timezone"] = "Europe/Atlantis";
  options.input = call_line(1, skill) + call_line(2, skill) + call_line(3, bad_zone);
  const RunResult r = run_orv({"mcp-server"}, options);
  ASSERT_EQ(r.code, 0) << r.err;

  const std::vector<json> results = reply_results(r.out);
  ASSERT_EQ(results.size(), 3u) << r.out;
  const auto text = [&](std::size_t i) { return results[i].at("content")[0].at("text").get<std::string>(); };
  EXPECT_EQ(results[0].value("isError", false), false);
  EXPECT_EQ(text(0),
            "\u2705 Created skill `daily-digest` (id=1). Console tab is at `workbench:skill-console:daily-digest`. "
            "Open the gateway and you'll see a new conversation. Reply in it to talk to the skill.\nNotes: cron "
            "`30 7 * * 1-5` registered (next fire honors expression); dry run OK \u2014 13 chars, 0 tool call(s). "
            "Preview:\nInbox: 2 new.");
  EXPECT_EQ(results[1].value("isError", false), true);
  EXPECT_EQ(text(1), "skill name 'daily-digest' already exists");
  EXPECT_EQ(results[2].value("isError", false), true);
  EXPECT_TRUE(text(2).starts_with("\"Europe/Atlantis\" is not an IANA timezone name")) << text(2);

  // A single row shows that neither refusal left a skill behind.
  EXPECT_EQ(console_skills_rows(gateway_db, "SELECT id, name FROM skills_meta"),
            std::vector<std::string>{"1|daily-digest"});
  EXPECT_EQ(console_skills_rows(gateway_db, "SELECT conversation_id, skill_id FROM skill_console_bindings"),
            std::vector<std::string>{"workbench:skill-console:daily-digest|1"});
  auto core = open_core(dir.path() / "orv-core.db");
  // The task is named after the skill with the prefix "skill:" and carries the skill's own
  // timezone.
  EXPECT_EQ(texts(*core, "SELECT name || '|' || payload_type || '|' || timezone FROM scheduled_tasks"),
            std::vector<std::string>{"skill:daily-digest|skill_run|Europe/London"});
  // The owner is compared across both databases: the skill in gateway.db must belong to the
  // principal that orv-core.db marks as self.
  EXPECT_EQ(console_skills_rows(gateway_db, "SELECT principal_id FROM skills_meta"),
            texts(*core, "SELECT id FROM principals WHERE is_self = 1"));
  // One request for three calls: the refused ones never reach the dry run.
  EXPECT_EQ(gateway.requests("/chat/skill-fire"), 1);
}

}  // namespace
}  // namespace orv::testing
