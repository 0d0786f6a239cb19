// A learned chain draft read back through the skill file reader: the
// fallback description holds ": " and must come back as written, so the
// draft loads and indexes like any other skill.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "skill_proposer/drafting.h"
#include "skill_proposer/trajectories.h"
#include "skills_executor/skill_file.h"
#include "sqlite/sqlite.h"
#include "support/gateway_trajectories.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skills_executor {
namespace {

namespace fs = std::filesystem;
using orv::testing::add_trajectory;
using orv::testing::one;
using orv::testing::TrajectoryRow;

// Drafts a skill from recorded tool use and checks that the file reader returns what the drafting
// step reported. The fixture registers a mail server with two tools, creates a trajectory gateway
// file and moves the process into the test folder until teardown. The test records the same
// two-turn exchange on two days, drafts from the final turn, then compares the loaded SKILL.md and
// the registry row with the outcome.
constexpr std::string_view kSelect =
    "SELECT id, conversation_id, COALESCE(prompt_excerpt,''), steps_json, "
    "CAST(strftime('%s', created_at) AS INTEGER), credited_from, prev_trajectory_id, "
    "carried_values FROM gateway_tool_trajectories";

class DraftReadback : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    add("mail", "mail", {});
    // The insert finds its server by name, so the mail row has to be added first or no tools would
    // be stored.
    orv::testing::exec(*db_,
                       "INSERT INTO tools (server_id, name, enabled) SELECT id, t.name, 1 FROM "
                       "mcp_servers, (SELECT 'search_messages' AS name UNION SELECT 'send_message') t "
                       "WHERE mcp_servers.name = 'mail'");
    file_ = orv::testing::make_trajectory_gateway(dir_.path());
    fs::create_directories(dir_.path() / "skills");
    // Saved before the switch so that TearDown can put it back; the working folder belongs to the
    // whole process and would otherwise leak into later tests.
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  std::int64_t turn(const std::string& ask, const std::string& tool, const std::string& at,
                    std::optional<std::int64_t> prev) {
    TrajectoryRow row;
    row.prompt_excerpt = ask;
    // The tool name is pasted into raw JSON, so it must need no escaping.
    row.steps_json = R"([{"server":"mail","tool":")" + tool + R"(","args":{"to":"bob"}}])";
    row.created_at = at;
    row.learnable_reason = "real ask";
    row.prev_trajectory_id = prev;
    return add_trajectory(file_, row);
  }
  std::int64_t run(const std::string& day) {
    const auto first = turn("Look up the latest status report in my mail", "search_messages",
                            day + " 10:00:00", std::nullopt);
    // Passing the first turn's id links the two rows into a chain, one minute apart.
    return turn("Then send that status report along to Bob", "send_message", day + " 10:01:00", first);
  }

  // As fixture members, these settings are in place before SetUp and last until after TearDown.
  orv::testing::ScopedEnv no_llm_{"ORV_SKILL_PROPOSER_NO_LLM", "1"};
  orv::testing::ScopedEnv lexical_{"ORV_SKILL_SIM_LEXICAL", "1"};
  orv::testing::ScopedEnv no_live_{"ORV_SKILL_VERIFY_LIVE", nullptr};
  fs::path file_;
  fs::path old_cwd_;
};

TEST_F(DraftReadback, AFallbackDescriptionReadsBackUnchanged) {
  run("2024-05-01");
  const auto last = run("2024-05-02");
  auto gateway = orv::testing::open_trajectory_gateway(file_);
  // kSelect carries no WHERE clause, so the test can append its own while draft_skill receives the
  // bare query.
  auto st = gateway.prepare(std::string(kSelect) + " WHERE id = ?1");
  ASSERT_TRUE(st);
  auto trajectory = skill_proposer::read_turn_trajectory(*st, last);
  ASSERT_TRUE(trajectory) << trajectory.error().chain();
  auto outcome = skill_proposer::draft_skill(*db_, gateway, kSelect, *trajectory);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // The result wraps an optional, so success alone is not enough: a value must be present before
  // the double dereference below.
  ASSERT_TRUE(*outcome);
  ASSERT_EQ((**outcome).at("kind"), "offer") << (**outcome).dump();
  const std::string name = (**outcome).at("skill");
  const std::string description = (**outcome).at("description");
  // Guards the premise: a description without ": " would let the test pass without exercising the
  // case it exists for.
  ASSERT_NE(description.find(": "), std::string::npos) << description;

  auto skill = load_skill_file(dir_.path() / "skills" / "autonomous" / name / "SKILL.md");
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->name, name);
  EXPECT_EQ(skill->description, description);
  EXPECT_EQ(skill->version, "0.1.0");
  EXPECT_EQ(skill->required_tools, std::vector<std::string>{"mail"});
  EXPECT_EQ(one(*db_, "SELECT description FROM skills_registry WHERE name = '" + name + "'"), description);
}

}  // namespace
}  // namespace orv::skills_executor
