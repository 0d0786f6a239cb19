// A draft proposed from a recurring intent read back through the skill file
// reader: its fallback description holds ": " and quotes, and must come back
// as written, so the draft loads like any other skill.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skill_proposer/recurrence.h"
#include "skills_executor/skill_file.h"
#include "skills_registry/text_sink.h"
#include "sqlite/sqlite.h"
#include "support/gateway_trajectories.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skills_executor {
namespace {

namespace fs = std::filesystem;

class RecurrenceReadback : public orv::testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    add("fx", "node", {});
    orv::testing::exec(*db_,
                       "INSERT INTO tools (server_id, name, enabled) SELECT id, t.name, 1 FROM "
                       "mcp_servers, (SELECT 'list_events' AS name UNION SELECT 'send_message') t "
                       "WHERE mcp_servers.name = 'fx'");
    file_ = orv::testing::make_trajectory_gateway(dir_.path());
    fs::create_directories(dir_.path() / "skills");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  orv::testing::ScopedEnv no_llm_{"ORV_SKILL_PROPOSER_NO_LLM", "1"};
  orv::testing::ScopedEnv lexical_{"ORV_SKILL_SIM_LEXICAL", "1"};
  fs::path file_;
  fs::path old_cwd_;
};

TEST_F(RecurrenceReadback, AFallbackDescriptionReadsBackUnchanged) {
  auto gateway = orv::testing::open_trajectory_gateway(file_);
  skill_proposer::RecurrenceInputs in;
  in.intent = "What's on: my \"work\" calendar # today";
  in.shape_hash = "9c8b7a6f";
  in.steps = {{"fx", "list_events", nlohmann::json{{"day", "today"}}, true},
              {"fx", "send_message", nlohmann::json{{"to", "bob"}, {"text", "-->\n# injected"}}, true}};
  in.trajectory_ids = {1, 2};
  std::string out;
  auto proposal =
      skill_proposer::propose_from_recurrence(*db_, gateway, in, skills_registry::buffer_sink(out));
  ASSERT_TRUE(proposal) << proposal.error().chain();
  ASSERT_EQ(proposal->kind, skill_proposer::RecurrenceProposal::Kind::Drafted) << out;
  ASSERT_NE(proposal->description.find(": "), std::string::npos);

  const fs::path path = dir_.path() / "skills" / "autonomous" / proposal->name / "SKILL.md";
  auto skill = load_skill_file(path);
  ASSERT_TRUE(skill) << skill.error().chain();
  EXPECT_EQ(skill->name, proposal->name);
  EXPECT_EQ(skill->description, proposal->description);
  EXPECT_EQ(skill->version, "0.1.0");
  EXPECT_EQ(skill->required_tools, std::vector<std::string>{"fx"});
  // The recorded "-->" stays inside the block: no such line in the skill's text.
  const std::string text = orv::testing::read_file(path);
  EXPECT_EQ(text.find("\n# injected"), std::string::npos) << text;
  // The only "-->" is the one that closes the block, at the end of the file.
  EXPECT_EQ(text.find("-->"), text.size() - std::string("-->\n").size()) << text;
}

}  // namespace
}  // namespace orv::skills_executor
