// Verification of a skill's workflow on a real core file, with the skill's
// files in a temporary folder: where the actions come from, the document,
// graph, catalogue and variable checks as tables of documents and their
// issues, the stored verdict and audit row, and the report. No live probe
// runs here (the probe's children are in the end-to-end tests).
#include "skill_proposer/verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/mcp_catalogue.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv::skill_proposer {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using orv::testing::exec;
using orv::testing::one;
using Strings = std::vector<std::string>;

// A stopping point with one option whose steps are `steps`.
std::string with_steps(const std::string& steps) {
  return R"({"initial_steps":[],"stopping_points":[{"options":{"a":{"steps":)" + steps + "}}}]}";
}

class VerifyTest : public orv::testing::ServersDbTest {
 protected:
  // Registers `name` (state `state`) with its SKILL.md under the temporary
  // folder; `actions` becomes its actions.json unless empty.
  fs::path add_skill(const std::string& name, const std::string& actions,
                     const std::string& state = "draft", const std::string& skill_md = "# skill\n") {
    const fs::path file = dir_.write("skills/" + name + "/SKILL.md", skill_md);
    if (!actions.empty()) dir_.write("skills/" + name + "/actions.json", actions);
    exec(*db_, "INSERT INTO skills_registry (name, file_path, lifecycle_state) VALUES ('" + name +
                   "', '" + file.string() + "', '" + state + "')");
    return file;
  }
  struct Outcome {
    Status status;
    std::string out;
  };
  Outcome verify(const std::string& name) {
    std::string out;
    Status status = verify_skill(*db_, name, skills_registry::buffer_sink(out));
    return {std::move(status), std::move(out)};
  }
  // The issues of the stored record.
  Strings stored_issues(const std::string& name) {
    return json::parse(one(*db_, "SELECT verify_report FROM skills_registry WHERE name = '" + name + "'"))
        .at("issues")
        .get<Strings>();
  }
  // Verifies each document as its own skill and compares the stored issues.
  void expect_issues(const std::vector<std::pair<std::string, Strings>>& cases) {
    int n = 0;
    for (const auto& [doc, issues] : cases) {
      const std::string name = "case-" + std::to_string(n++);
      add_skill(name, doc);
      const auto done = verify(name);
      EXPECT_EQ(done.status.has_value(), issues.empty()) << doc;
      EXPECT_EQ(stored_issues(name), issues) << doc;
    }
  }
  orv::testing::ScopedEnv no_live_{"ORV_SKILL_VERIFY_LIVE", nullptr};
};

TEST_F(VerifyTest, UnknownSkillIsANoticeAndStoresNothing) {
  const auto done = verify("ghost");
  ASSERT_TRUE(done.status) << done.status.error().chain();
  EXPECT_EQ(done.out, "No skill named 'ghost' in skills_registry.\n");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM skill_audit_log"), "0");
}

TEST_F(VerifyTest, PassIsStoredAuditedAndReported) {
  add_skill("daily", with_steps(R"([{"prompt":"Summarise {{TOPIC}}","args":{"d":"{{TODAY}}"}}])"));
  auto done = verify("daily");
  ASSERT_TRUE(done.status) << done.status.error().chain();
  EXPECT_EQ(done.out,
            "✅ verify PASS — 'daily': all steps resolve to real catalog tools, no unresolved vars.\n"
            "   next: `orv-core skill promote daily` to make it routable.\n");
  EXPECT_EQ(one(*db_, "SELECT verify_status FROM skills_registry WHERE name = 'daily'"), "pass");
  const json record = json::parse(one(*db_, "SELECT verify_report FROM skills_registry WHERE name = 'daily'"));
  EXPECT_EQ(record, json::parse(R"({"status":"pass","issues":[],"lifecycle_state":"draft","live_checks":[]})"));
  EXPECT_EQ(one(*db_, "SELECT skill_name || '|' || from_state || '|' || to_state || '|' || actor || '|' || "
                      "reason || '|' || (detail = (SELECT verify_report FROM skills_registry WHERE name = 'daily')) "
                      "FROM skill_audit_log"),
            "daily|draft|draft|user:cli|verify|1");
  // Only a draft is told how to promote.
  exec(*db_, "UPDATE skills_registry SET lifecycle_state = 'trusted' WHERE name = 'daily'");
  done = verify("daily");
  ASSERT_TRUE(done.status);
  EXPECT_EQ(done.out, "✅ verify PASS — 'daily': all steps resolve to real catalog tools, no unresolved vars.\n");
  EXPECT_EQ(one(*db_, "SELECT from_state || '|' || to_state FROM skill_audit_log ORDER BY id DESC LIMIT 1"),
            "trusted|trusted");
}

TEST_F(VerifyTest, FailIsStoredBeforeTheReportAndReturnedAsTheError) {
  add_skill("broken", R"({"initial_steps":[{"tool":"x"}],"stopping_points":{}})", "candidate");
  const auto done = verify("broken");
  ASSERT_FALSE(done.status);
  EXPECT_EQ(done.status.error().chain(),
            "verify FAIL for 'broken': actions has no stopping_points (schema requires >=1); "
            "step missing server/tool: {\"tool\":\"x\"}");
  EXPECT_EQ(done.out,
            "❌ verify FAIL — 'broken':\n"
            "   - actions has no stopping_points (schema requires >=1)\n"
            "   - step missing server/tool: {\"tool\":\"x\"}\n");
  EXPECT_EQ(one(*db_, "SELECT verify_status FROM skills_registry WHERE name = 'broken'"), "fail");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM skill_audit_log WHERE skill_name = 'broken' AND "
                      "from_state = 'candidate' AND to_state = 'candidate' AND reason = 'verify'"),
            "1");
}

TEST_F(VerifyTest, WhereTheActionsComeFrom) {
  const std::string inline_md = "# s\n<!-- AGENT_ACTIONS:\n" + with_steps(R"([{"prompt":"p"}])") + "\n-->\n";
  // The inline block of SKILL.md, when there is no sidecar.
  add_skill("inline", "", "draft", inline_md);
  EXPECT_TRUE(verify("inline").status);
  // Text that only names the marker before the comment is not read.
  add_skill("named", "", "draft", "Uses AGENT_ACTIONS: see below --> here\n" + inline_md);
  EXPECT_TRUE(verify("named").status);
  // A sidecar that exists but cannot be read hides the inline block.
  add_skill("unreadable", "", "draft", inline_md);
  fs::create_directories(dir_.path() / "skills/unreadable/actions.json");
  // The sidecar wins over the inline block.
  add_skill("sidecar", "[]", "draft", inline_md);
  // Neither, and a comment that never closes.
  add_skill("none", "", "draft", "# plain\n");
  add_skill("unclosed", "", "draft", "<!-- AGENT_ACTIONS: {}\n");
  const std::string no_actions = "no actions found (no actions.json sidecar and no inline AGENT_ACTIONS)";
  for (const auto* name : {"unreadable", "none", "unclosed"}) {
    const auto done = verify(name);
    ASSERT_FALSE(done.status) << name;
    EXPECT_TRUE(done.status.error().chain().starts_with("verify FAIL")) << done.status.error().chain();
    EXPECT_EQ(stored_issues(name), Strings{no_actions}) << name;
  }
  EXPECT_FALSE(verify("sidecar").status);
  EXPECT_EQ(stored_issues("sidecar"), Strings{"actions is not a JSON object"});
  // A relative path is read from the skills folder of the working folder,
  // which here has none: no actions.
  exec(*db_, "INSERT INTO skills_registry (name, file_path) VALUES ('rel', 'nowhere-xyz/SKILL.md')");
  EXPECT_FALSE(verify("rel").status);
  EXPECT_EQ(stored_issues("rel"), Strings{no_actions});
}

TEST_F(VerifyTest, DocumentRules) {
  const std::string prompt = R"({"prompt":"p"})";
  expect_issues({
      {"[1,2]", {"actions is not a JSON object"}},
      {R"("text")", {"actions is not a JSON object"}},
      {"{\"a\":", {"actions JSON does not parse: [json.exception.parse_error.101] parse error at line 1, "
                   "column 6: syntax error while parsing value - unexpected end of input; expected '[', '{', "
                   "or a literal"}},
      {"{}", {"actions has no stopping_points (schema requires >=1)", "actions defines no executable steps"}},
      {R"({"stopping_points":[]})",
       {"actions has no stopping_points (schema requires >=1)", "actions defines no executable steps"}},
      // A step list in the wrong place or of the wrong type counts as absent.
      {R"({"initial_steps":{"prompt":"p"},"stopping_points":[{"options":[]}]})", {"actions defines no executable steps"}},
      {R"({"initial_steps":[{"prompt":"p"},{"prompt":"  "},{"server":"","tool":"t"},{"server":"s"}],"stopping_points":[{}]})",
       {R"(step missing server/tool: {"prompt":"  "})", R"(step missing server/tool: {"server":"","tool":"t"})",
        R"(step missing server/tool: {"server":"s"})"}},
      {with_steps("[" + prompt + "]"), {}},
  });
}

TEST_F(VerifyTest, GraphRules) {
  // Steps are prompt steps, so only the graph speaks.
  const auto doc = [](const std::string& steps) { return R"({"initial_steps":)" + steps + R"(,"stopping_points":[{}]})"; };
  expect_issues({
      // A covered group and a full join.
      {doc(R"([{"prompt":"p","id":"a","parallel_group":"g"},{"prompt":"p","id":"b","parallel_group":"g"},
               {"kind":"join","id":"j","in":["a","b"],"min_success":2,"mode":"all_settled"}])"),
       {}},
      {doc(R"([{"prompt":"p","parallel_group":"g"},{"prompt":"p","id":"c","depends_on":["a",3,"c"]}])"),
       {"step in parallel_group 'g' has no id — a join cannot name a branch it cannot address",
        "depends_on references unknown step id 'a'"}},
      {doc(R"([{"prompt":"p","id":"a","parallel_group":"g"}])"),
       {"parallel_group 'g' has no join — its branch failures would never be counted or reported"}},
      // Joins without a usable in[], named "join" when they have no id.
      {doc(R"([{"kind":"join"},{"kind":"join","in":{}},{"kind":"join","id":"j2","in":[1,2]}])"),
       {"join 'join' has no in[] — nothing to count", "join 'join' has no in[] — nothing to count",
        "join 'j2' has an empty in[] — nothing to count"}},
      // A join carrying a group is no branch, and still gets the join rules.
      {doc(R"([{"prompt":"p","id":"a"},{"kind":"join","id":"j","parallel_group":"g","in":["a","zz"],"mode":"race"}])"),
       {"join step must not itself carry parallel_group 'g' — a barrier is not a branch",
        "join 'j' names unknown step 'zz'", "join 'j' mode 'race' is not supported yet (only all_settled)"}},
      // Two joins each naming part of one group: both report, the group counts as covered.
      {doc(R"([{"prompt":"p","id":"a","parallel_group":"g"},{"prompt":"p","id":"b","parallel_group":"g"},
               {"prompt":"p","id":"c","parallel_group":"g"},
               {"kind":"join","id":"j1","in":["a"]},{"kind":"join","id":"j2","in":["b","c"]}])"),
       {"join 'j1' covers group 'g' but omits 2 of its 3 branches (b, c) — the count it reports would look "
        "complete while a branch went unwatched",
        "join 'j2' covers group 'g' but omits 1 of its 3 branches (a) — the count it reports would look "
        "complete while a branch went unwatched"}},
      // Groups are walked in byte order of their names.
      {doc(R"([{"prompt":"p","id":"x","parallel_group":"b"},{"prompt":"p","id":"y","parallel_group":"a"}])"),
       {"parallel_group 'a' has no join — its branch failures would never be counted or reported",
        "parallel_group 'b' has no join — its branch failures would never be counted or reported"}},
      // min_success: more than the names is unsatisfiable; equal, fractional or negative adds nothing.
      {doc(R"([{"prompt":"p","id":"a"},{"prompt":"p","id":"b"},
               {"kind":"join","id":"j3","in":["a","b"],"min_success":3},
               {"kind":"join","id":"j4","in":["a","b"],"min_success":2},
               {"kind":"join","id":"j5","in":["a","b"],"min_success":2.5},
               {"kind":"join","id":"j6","in":["a","b"],"min_success":-1}])"),
       {"join 'j3' needs 3 successes but only names 2 branches — unsatisfiable"}},
  });
}

TEST_F(VerifyTest, VariableReferences) {
  expect_issues({
      // Built-ins, spacing, _NAIVE endings and variables the document defines.
      {R"({"initial_steps":[{"prompt":"p","capture_as":"LIST","vars":{"A":1},"capture":{"B":"x"}},
            {"prompt":"p","args":{"a":"{{ TOPIC }} {{NOW_NAIVE}} {{TODAY_START_NAIVE}} {{i}}",
                                   "b":["{{LIST}}","{{A}}","{{B}}","{{C}}","{{D}}","{{E_NAIVE_NAIVE}}"]}}],
          "stopping_points":[{"capture_as":"C","options":{"o":{"vars":{"D":1},"capture_as":"E"}}}]})",
       {}},
      // Every occurrence counts; an unclosed one ends the scan; names compare exactly.
      {with_steps(R"([{"prompt":"p","args":{"a":"{{X}} and {{X}}","b":"{{topic}}","c":"{{Y"}}])"),
       {"unresolved variable {{X}} in step args", "unresolved variable {{X}} in step args",
        "unresolved variable {{topic}} in step args"}},
  });
}

TEST_F(VerifyTest, CatalogueChecksFollowTheGraphAndPrecedeVariables) {
  const std::int64_t id = add("mail", "node", {"unused.mjs"});
  std::vector<records::Tool> tools{{"read_inbox", std::nullopt, json::object()}};
  ASSERT_TRUE(db_->replace_server_tools(id, tools));
  expect_issues({
      {with_steps(R"([{"server":"mail","tool":"read_inbox","args":{"q":"{{TOPIC}}"}}])"), {}},
      {with_steps(R"([{"server":"mail","tool":"send","args":{"to":"{{WHO}}"}},{"server":"chat","tool":"post"},
                      {"prompt":"p","id":"a","parallel_group":"g"}])"),
       {"parallel_group 'g' has no join — its branch failures would never be counted or reported",
        "tool 'send' not found (or disabled) on server 'mail'",
        "server 'chat' is not in the catalog or is not active", "unresolved variable {{WHO}} in step args"}},
  });
}

// The probe is switched on by "1" alone. Steps it skips start no child: a
// step whose tool is not read-only, and a read-only one with a template.
TEST_F(VerifyTest, OnlyOneSwitchesTheProbeOn) {
  add_skill("p", with_steps(R"([{"prompt":"p"},{"prompt":"p","tool":"get_news","args":{"q":"{{TOPIC}}"}}])"));
  const auto live_checks = [&] {
    return json::parse(one(*db_, "SELECT verify_report FROM skills_registry WHERE name = 'p'"))["live_checks"];
  };
  {
    orv::testing::ScopedEnv live("ORV_SKILL_VERIFY_LIVE", "true");
    const auto done = verify("p");
    ASSERT_TRUE(done.status);
    EXPECT_EQ(done.out.find("live read-only checks"), std::string::npos);
    EXPECT_EQ(live_checks(), json::array());
  }
  orv::testing::ScopedEnv live("ORV_SKILL_VERIFY_LIVE", "1");
  const auto done = verify("p");
  ASSERT_TRUE(done.status);
  EXPECT_NE(done.out.find("\n   live read-only checks: 0/2 executed clean (mutating/templated steps skipped).\n"),
            std::string::npos)
      << done.out;
  EXPECT_EQ(live_checks(), json::parse(R"j([{"step":".","live":"skipped (mutating/ambiguous)"},
                                           {"step":".get_news","live":"skipped (unresolved template)"}])j"));
}

}  // namespace
}  // namespace orv::skill_proposer
