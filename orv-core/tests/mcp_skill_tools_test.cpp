// The skill lookup tools through `orv-core mcp-server` over standard input
// and output, over a project's fixture skills folder: a load with the banner
// for a tool that is not connected, the listing, a search that finds nothing,
// and a skill file outside the skills folders refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mcp_stdio_lines.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using nlohmann::json;

// The result of each reply, in order.
std::vector<json> results(const RunResult& r) {
  // An error reply has no result and yields a null entry, so positions still match the order of
  // the calls. Text after the last line end is ignored.
  std::vector<json> out;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(json::parse(r.out.substr(start, end - start)).value("result", json()));
  return out;
}

// Needs a result with at least one text item: indexing a const json does not create missing keys.
std::string text_of(const json& result) { return result["content"][0]["text"].get<std::string>(); }

TEST(McpSkillTools, LoadListAndSearchAsTheAssistantSeesThem) {
  TempDir dir;
  // This skill names a tool of `ghost`, which the project does not have, and holds an inline shell
  // command, so one load exercises both the banner and the refusal to run commands.
  dir.write("skills/deploy/SKILL.md",
            "---\nname: deploy\ndescription: Ship builds\nrequired_tools: [\"ghost/push\"]\n---\n"
            "Branch: !`echo not-run`\n");
  dir.write("skills/report/SKILL.md",
            "---\nname: report\ndescription: Weekly numbers\n---\nCount.\n");
  // Lies inside the project but outside its skills folder, which is what the last call must be
  // refused for.
  const std::string stray = dir.write("stray/SKILL.md", "---\nname: stray\n---\nx\n").string();

  RunOptions options = in_project(dir.path());
  options.input = tools_call_line(1, "qc_load_skill", {{"skill_name", "deploy"}}) +
                  tools_call_line(2, "qc_list_skills", json::object()) +
                  tools_call_line(3, "qc_search_skills", {{"keyword", "zzz"}}) +
                  tools_call_line(4, "qc_search_skills", {{"keyword", "WEEKLY"}}) +
                  tools_call_line(5, "qc_load_skill", {{"file_path", stray}});
  const RunResult r = run_orv({"mcp-server"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::vector<json> replies = results(r);
  ASSERT_EQ(replies.size(), 5u) << r.out;

  const std::string loaded = text_of(replies[0]);
  // A missing tool only warns: the load succeeds, with the banner placed ahead of the skill text.
  EXPECT_FALSE(replies[0].contains("isError"));
  EXPECT_TRUE(loaded.starts_with(
      "⚠️ **This skill may not run completely — some of its tools are not available:**\n"
      "- `ghost` is not in the catalog or is not active\n\n"))
      << loaded;
  EXPECT_NE(loaded.find("\n---\n\n# SKILL: deploy\n"), std::string::npos) << loaded;
  // The command is replaced where it stood by an error note, and the text before it on the line is
  // kept.
  EXPECT_NE(loaded.find("Branch: [inline-shell error: inline commands are off for this caller]"),
            std::string::npos)
      << loaded;
  // The operator gets the same warning on standard error, apart from the reply to the assistant.
  EXPECT_NE(
      r.err.find("[Skill] \"deploy\" loaded with 1 unavailable tool(s): `ghost` is not in the "
                 "catalog or is not active\n"),
      std::string::npos)
      << r.err;

  // The text item is itself a JSON document and has to be parsed a second time. Two entries also
  // show that the stray skill is not listed.
  const json listed = json::parse(text_of(replies[1]));
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "deploy");
  EXPECT_EQ(listed[1]["name"], "report");

  // With no match the text is a plain sentence rather than JSON, so it is compared without
  // parsing.
  EXPECT_EQ(replies[2]["content"],
            json::parse(R"([{"text":"No skills found matching 'zzz'","type":"text"}])"));
  // "WEEKLY" finds report through its description "Weekly numbers", so the search ignores case and
  // looks beyond the name.
  const json found = json::parse(text_of(replies[3]));
  EXPECT_EQ(found["keyword_matches"].size(), 1u);
  EXPECT_EQ(found["keyword_matches"][0]["name"], "report");

  EXPECT_EQ(replies[4].value("isError", false), true);
  EXPECT_EQ(text_of(replies[4]), "skill file outside the skills folders: " + stray);
}

}  // namespace
}  // namespace orv::testing
