// The skill lookup tools over a fixture skills folder and a real core
// database: loading (the banner for unusable tools, what MCP callers may
// load and how their skills render), listing and searching (keyword, then
// meaning with a scripted embedding model).
#include "mcp_server/skill_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "mcp_server/context.h"
#include "mcp_server/execute_tool.h"
#include "support/core_db.h"
#include "support/scripted_embedder.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orv::testing::exec;
using orv::testing::one;

const char* const kInlineOff = "[inline-shell error: inline commands are off for this caller]";

class SkillTools : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    old_cwd_ = fs::current_path();
    fs::create_directories(dir_.path() / "skills");
    // The skills folder is found under the working folder.
    fs::current_path(dir_.path());
    // Indexing embeds each description; the vectors are the test's own.
    orv::testing::use_scripted_embedder(
        {
            {"deploy. Ship builds to production", {1, 0, 0, 0}},
            {"report. Weekly numbers", {0.1506f, 0.98859f, 0, 0}},
            {"invoice. Send the bills", {0.1f, 0, 0.99499f, 0}},
            {"Ship", {1, 0, 0, 0}},
            {"ship", {0, 0, 1, 0}},
            {"zzz", {0, 0, 0, 1}},
        },
        4);
    context_ = fresh();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    orv::testing::reset_embedder();
  }
  ServerContext fresh() {
    auto built = new_brain_loader(db_, nullptr);
    EXPECT_TRUE(built && built->skills && built->skills->executor);
    return std::move(*built);
  }
  fs::path skill(const std::string& name, const std::string& front,
                 const std::string& body = "Do it.") {
    return dir_.write("skills/" + name + "/SKILL.md",
                      "---\nname: " + name + "\n" + front + "---\n" + body + "\n");
  }
  void standard_skills() {
    skill("deploy", "description: Ship builds to production\n");
    skill("report", "description: Weekly numbers\nversion: 2.1\nwhen_to_use: on Mondays\n");
    skill("invoice", "description: Send the bills\nrequired_tools: [\"mailer\"]\n");
  }
  static std::string text(const Result<json>& r) {
    EXPECT_TRUE(r) << r.error().chain();
    if (!r) return {};
    EXPECT_EQ(r->size(), 1u) << r->dump();
    EXPECT_EQ((*r)["content"].size(), 1u);
    EXPECT_EQ((*r)["content"][0]["type"], "text");
    return (*r)["content"][0]["text"].get<std::string>();
  }
  static std::string error(const Result<json>& r) {
    EXPECT_FALSE(r) << (r ? r->dump() : "");
    return r ? "" : r.error().chain();
  }
  fs::path old_cwd_;
  ServerContext context_;
};

TEST_F(SkillTools, LoadAddsTheBannerForEveryUnusableTool) {
  exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('forge', 'x', '[]')");
  exec(*db_,
       "INSERT INTO tools (server_id, name) SELECT id, 'list_prs' FROM mcp_servers WHERE name = "
       "'forge'");
  skill("deploy",
        "description: Ship builds to production\n"
        "required_tools: [\"forge/list_prs\", \"forge/create_pr\", \"ghost\"]\n",
        "Work in ${ORV_SKILL_DIR}.\nBranch: !`echo on-the-branch`");

  ::testing::internal::CaptureStderr();
  const std::string got = text(tool_load_skill({{"skill_name", "deploy"}}, context_));
  const std::string err = ::testing::internal::GetCapturedStderr();

  const std::string banner =
      "⚠️ **This skill may not run completely — some of its tools are not available:**\n"
      "- `forge` is available but has no enabled tool `create_pr`\n"
      "- `ghost` is not in the catalog or is not active\n"
      "\n"
      "Steps that need them will fail. Reconnect the server (`orv-core reconnect <name>`), or run "
      "the "
      "skill knowing those parts will not work.\n"
      "\n"
      "---\n"
      "\n";
  ASSERT_TRUE(got.starts_with(banner)) << got;
  const std::string rendered = got.substr(banner.size());
  EXPECT_TRUE(rendered.starts_with("# SKILL: deploy\nDescription: Ship builds to production\n"))
      << rendered;
  EXPECT_NE(rendered.find("Work in " + (dir_.path() / "skills" / "deploy").string() + "."),
            std::string::npos)
      << rendered;
  EXPECT_EQ(err,
            "[Skill] \"deploy\" loaded with 2 unavailable tool(s): `forge` is available but has no "
            "enabled tool `create_pr`; `ghost` is not in the catalog or is not active\n");

  // With every tool usable there is no banner and nothing on standard error.
  exec(*db_,
       "INSERT INTO tools (server_id, name) SELECT id, 'create_pr' FROM mcp_servers WHERE name = "
       "'forge'");
  exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('ghost', 'x', '[]')");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(text(tool_load_skill({{"skill_name", "deploy"}}, context_)), rendered);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SkillTools, InlineCommandsRunOnlyForCallersInThisProcess) {
  skill("deploy", "description: Ship builds to production\n", "Branch: !`echo on-the-branch`");
  const std::string outside = text(tool_load_skill({{"skill_name", "deploy"}}, context_));
  EXPECT_NE(outside.find(std::string("Branch: ") + kInlineOff), std::string::npos) << outside;
  EXPECT_EQ(outside.find("on-the-branch"), std::string::npos) << outside;

  context_.in_process = true;
  const std::string inside = text(tool_load_skill({{"skill_name", "deploy"}}, context_));
  EXPECT_NE(inside.find("Branch: on-the-branch"), std::string::npos) << inside;

  // The built-in tool executor is such a caller.
  auto executed = execute_tool(db_, "qc_load_skill", R"({"skill_name": "deploy"})", "", false);
  ASSERT_TRUE(executed) << executed.error().chain();
  EXPECT_EQ(executed->first["content"][0]["text"], inside);
}

TEST_F(SkillTools, AFilePathLoadsFromTheSkillsFoldersOnlyForMcpCallers) {
  const fs::path inside = skill("deploy", "description: Ship builds to production\n");
  const fs::path outside =
      dir_.write("elsewhere/SKILL.md", "---\nname: stray\ndescription: x\n---\nStray.\n");
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir_.path() / "skills" / "linked");
  const std::string refused = "skill file outside the skills folders: ";

  struct Case {
    json arguments;
    std::string outcome;  // the skill loaded ("# SKILL: {}"), else the error
  };
  const Case cases[] = {
      {{{"file_path", inside.string()}}, "deploy"},
      // Relative to the working folder.
      {{{"file_path", "skills/deploy/SKILL.md"}}, "deploy"},
      {{{"file_path", "skills/../skills/deploy/SKILL.md"}}, "deploy"},
      {{{"file_path", outside.string()}}, refused + outside.string()},
      {{{"file_path", "skills/linked/SKILL.md"}}, refused + "skills/linked/SKILL.md"},
      {{{"file_path", "skills/../elsewhere/SKILL.md"}}, refused + "skills/../elsewhere/SKILL.md"},
      // A file that is not there is refused alike outside, and unreadable inside.
      {{{"file_path", "/nowhere/SKILL.md"}}, refused + "/nowhere/SKILL.md"},
      // The name wins; a name of another type counts as absent.
      {{{"skill_name", "deploy"}, {"file_path", outside.string()}}, "deploy"},
      {{{"skill_name", 7}, {"file_path", inside.string()}}, "deploy"},
  };
  for (const Case& c : cases) {
    auto r = tool_load_skill(c.arguments, context_);
    if (c.outcome.find(' ') == std::string::npos)
      EXPECT_TRUE(text(r).starts_with("# SKILL: " + c.outcome + "\n")) << c.arguments.dump();
    else
      EXPECT_EQ(error(r), c.outcome) << c.arguments.dump();
  }
  EXPECT_NE(error(tool_load_skill({{"file_path", "skills/none/SKILL.md"}}, context_))
                .find("Failed to read skill file"),
            std::string::npos);
  // Nothing outside was indexed.
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM skills_registry WHERE name = 'stray'"), "0");

  // Callers in this process load any file.
  context_.in_process = true;
  EXPECT_TRUE(text(tool_load_skill({{"file_path", outside.string()}}, context_))
                  .starts_with("# SKILL: stray\n"));
}

TEST_F(SkillTools, LoadArgumentsAndUnknownNames) {
  for (const char* arguments : {"{}", "null", "[]", R"({"skill_name":5,"file_path":null})"})
    EXPECT_EQ(error(tool_load_skill(json::parse(arguments), context_)),
              "Either skill_name or file_path must be provided")
        << arguments;
  EXPECT_EQ(error(tool_load_skill({{"skill_name", "nope"}}, context_)), "Skill 'nope' not found");
  standard_skills();
  EXPECT_EQ(error(tool_load_skill({{"skill_name", "nope"}}, context_)),
            "Skill 'nope' not found. Available skills: deploy, invoice, report");

  // A context without a core database has no registry, and says so.
  auto bare = new_brain_loader(nullptr, nullptr);
  ASSERT_TRUE(bare);
  EXPECT_EQ(error(tool_load_skill({{"skill_name", "deploy"}}, *bare)),
            "qc_load_skill needs the core database, which is not open here");
  EXPECT_EQ(error(tool_list_skills(json::object(), ServerContext{})),
            "qc_list_skills needs the core database, which is not open here");
}

TEST_F(SkillTools, ARowWhoseFileIsGoneIsTurnedOffAndTheFoldersRescanned) {
  standard_skills();
  ASSERT_FALSE(text(tool_list_skills(json::object(), context_)).empty());
  // The registry keeps paths relative to the skills folder; a fresh context
  // from another working folder still finds the file through its row.
  EXPECT_EQ(one(*db_, "SELECT file_path FROM skills_registry WHERE name = 'report'"),
            "report/SKILL.md");
  fs::remove(dir_.path() / "skills" / "deploy" / "SKILL.md");
  {
    auto elsewhere = fresh();
    fs::current_path(old_cwd_);
    auto loaded = tool_load_skill({{"skill_name", "report"}}, elsewhere);
    fs::current_path(dir_.path());
    EXPECT_TRUE(text(loaded).starts_with("# SKILL: report\n"));
  }
  ServerContext next = fresh();
  EXPECT_EQ(error(tool_load_skill({{"skill_name", "deploy"}}, next)),
            "Skill 'deploy' not found. Available skills: invoice, report");
  EXPECT_EQ(one(*db_, "SELECT is_active FROM skills_registry WHERE name = 'deploy'"), "0");
}

TEST_F(SkillTools, ListGivesEveryHandedOutSkillAsASummary) {
  EXPECT_EQ(text(tool_list_skills(json::object(), context_)), "[]");
  standard_skills();
  skill("drafty", "description: Not yet\n");
  exec(*db_,
       "INSERT INTO skills_registry (name, file_path, lifecycle_state, is_active) "
       "VALUES ('drafty', 'drafty/SKILL.md', 'draft', 0)");
  skill("mac-only", "description: Elsewhere\nplatforms: [macos]\n");
  EXPECT_EQ(text(tool_list_skills(json::array({1}), context_)),
            R"([
  {
    "name": "deploy",
    "description": "Ship builds to production",
    "version": "1.0.0",
    "required_tools": [],
    "when_to_use": ""
  },
  {
    "name": "invoice",
    "description": "Send the bills",
    "version": "1.0.0",
    "required_tools": [
      "mailer"
    ],
    "when_to_use": ""
  },
  {
    "name": "report",
    "description": "Weekly numbers",
    "version": "2.1",
    "required_tools": [],
    "when_to_use": "on Mondays"
  }
])");
  // A skill added later shows up at the next call.
  skill("zeta", "description: Last\n");
  EXPECT_NE(text(tool_list_skills(json::object(), context_)).find("\"name\": \"zeta\""),
            std::string::npos);
}

TEST_F(SkillTools, SearchFindsByKeywordThenByMeaning) {
  standard_skills();
  // "Ship" is in deploy's description; by meaning deploy scores 1 (already
  // listed), report 0.1506 and invoice 0.1 (under the floor).
  EXPECT_EQ(text(tool_search_skills({{"keyword", "Ship"}}, context_)), R"({
  "keyword_matches": [
    {
      "description": "Ship builds to production",
      "name": "deploy",
      "required_tools": [],
      "version": "1.0.0",
      "when_to_use": ""
    }
  ],
  "semantic_matches": [
    {
      "name": "report",
      "semantic_score": 0.151
    }
  ]
})");
  // The semantic leg is given the keyword as the caller wrote it, and "ship"
  // has a vector of its own.
  const json lower = json::parse(text(tool_search_skills({{"keyword", "ship"}}, context_)));
  EXPECT_EQ(lower["keyword_matches"][0]["name"], "deploy");
  EXPECT_EQ(lower["semantic_matches"],
            json::parse(R"([{"name":"invoice","semantic_score":0.995}])"));

  EXPECT_EQ(text(tool_search_skills({{"keyword", "zzz"}}, context_)),
            "No skills found matching 'zzz'");
  // An empty keyword matches every skill; the query the model cannot embed
  // leaves the semantic leg empty.
  const json every = json::parse(text(tool_search_skills({{"keyword", ""}}, context_)));
  EXPECT_EQ(every["keyword_matches"].size(), 3u);
  EXPECT_EQ(every["semantic_matches"], json::array());

  for (const char* arguments : {"{}", R"({"keyword": 5})", "[]"})
    EXPECT_EQ(error(tool_search_skills(json::parse(arguments), context_)),
              "Missing required 'keyword' parameter")
        << arguments;
}

TEST_F(SkillTools, ConcurrentCallsOnOneContextAllAnswer) {
  standard_skills();
  std::vector<std::thread> threads;
  std::vector<int> answered(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        const bool ok = i % 2 ? tool_list_skills(json::object(), context_).has_value()
                              : tool_load_skill({{"skill_name", "report"}}, context_).has_value();
        answered[i] += ok ? 1 : 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, std::vector<int>(8, 5));
}

}  // namespace
}  // namespace orv::mcp_server
