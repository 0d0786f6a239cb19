// `skill verify` against the stdio fixture server registered in a temporary
// project's catalogue: the command's reports, verdicts and exit codes, and
// the live read-only probe through the real `orv-core call` (bounded, its
// whole process tree ended at the limit) or through a stand-in script.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "records/mcp_catalogue.h"
#include "skill_proposer/verify.h"
#include "support/live_process.h"
#include "support/orv_binary.h"
#include "support/scoped_env.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RunResult;
using Strings = std::vector<std::string>;

// Checks how a skill draft is verified, from its actions document to the verdict stored in the
// registry. SetUp registers the fixture server with four tools; a test then writes a draft and its
// registry row and verifies it. The first three tests go through the built binary, while the last
// two call `verify_skill` in process so they can choose the time limit and the program that is
// started. Results are read back from the output, the registry row, the fixture's call log and its
// pid file.
const std::string kFixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";

// Wraps `steps`, the text of a JSON array, in a small actions document with no initial steps and a
// single stopping point whose only option is "a".
std::string one_option(const std::string& steps) {
  return R"({"initial_steps":[],"stopping_points":[{"options":{"a":{"steps":)" + steps + "}}}]}";
}

class SkillVerifyE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    calls_ = dir_.path() / "calls.jsonl";
    pids_ = dir_.path() / "fixture.pids";
    // The pid file is what later lets the slow test find the processes the fixture started.
    const std::int64_t id = add("fx", "node", {kFixture, "--verify-tools", "--pid-file", pids_.string()});
    std::vector<records::Tool> tools;
    // The catalogue is filled by hand with these four names. A step naming another tool, such as
    // `get_gone`, therefore fails the lookup.
    for (const char* tool : {"get_status", "get_slow", "get_broken", "send_message"})
      tools.push_back(records::Tool{tool, std::nullopt, json{{"type", "object"}}});
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
  }
  // A draft under the project's skills/autonomous/, its registry row naming
  // its SKILL.md relative to the skills folder.
  void add_draft(const std::string& name, const std::string& actions) {
    dir_.write("skills/autonomous/" + name + "/SKILL.md", "---\nname: " + name + "\n---\n# draft\n");
    // The actions document sits beside SKILL.md, while the registry row names only SKILL.md.
    dir_.write("skills/autonomous/" + name + "/actions.json", actions);
    testing::exec(*db_, "INSERT INTO skills_registry (name, file_path, origin, lifecycle_state, is_active) VALUES ('" +
                            name + "', 'autonomous/" + name + "/SKILL.md', 'autonomous', 'draft', 0)");
  }
  // Runs the command in a child process. With `live` null the probe variable is not added;
  // otherwise its text is passed on as it is, so a test can try values other than "1".
  RunResult verify(const std::string& name, const char* live = nullptr) {
    auto options = testing::in_project(dir_.path());
    options.env.emplace_back("ORV_FIXTURE_CALL_LOG", calls_.string());
    options.env.emplace_back("ORV_SKILL_PROPOSER_NO_LLM", "1");
    if (live) options.env.emplace_back("ORV_SKILL_VERIFY_LIVE", live);
    return testing::run_orv({"skill", "verify", name}, options);
  }
  std::string status_of(const std::string& name) {
    return testing::one(*db_, "SELECT verify_status FROM skills_registry WHERE name = '" + name + "'");
  }
  // Parses the stored report; the parse throws if the column does not hold JSON, so call it after
  // a verification has written one.
  json record_of(const std::string& name) {
    return json::parse(testing::one(*db_, "SELECT verify_report FROM skills_registry WHERE name = '" + name + "'"));
  }
  // The tools the fixture was called with, in order.
  Strings called_tools() {
    Strings out;
    // The log is missing until a tool is called, and a missing file gives an empty list. Entries
    // add up over the runs of one test.
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)["tool"].get<std::string>());
    return out;
  }
  fs::path calls_;
  fs::path pids_;
};

TEST_F(SkillVerifyE2E, CleanDraftPassesAndAFailingOneExitsOne) {
  // `{{TOPIC}}` passes as a variable here, whereas `{{WHO}}` in the second draft is reported as
  // unresolved. `send_message` is no obstacle, since without the probe the steps are only looked
  // up.
  add_draft("auto-status-1a2b", one_option(R"([{"server":"fx","tool":"get_status","args":{"q":"{{TOPIC}}"}},
                                               {"server":"fx","tool":"send_message","args":{"to":"me"}}])"));
  auto r = verify("auto-status-1a2b");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "✅ verify PASS — 'auto-status-1a2b': all steps resolve to real catalog tools, no unresolved vars.\n"
            "   next: `orv-core skill promote auto-status-1a2b` to make it routable.\n");
  EXPECT_EQ(status_of("auto-status-1a2b"), "pass");
  // Without the probe no tool is called.
  EXPECT_EQ(called_tools(), Strings{});

  add_draft("auto-bad-3c4d", one_option(R"([{"server":"fx","tool":"get_gone","args":{"to":"{{WHO}}"}}])"));
  r = verify("auto-bad-3c4d");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.out,
            "❌ verify FAIL — 'auto-bad-3c4d':\n"
            "   - tool 'get_gone' not found (or disabled) on server 'fx'\n"
            "   - unresolved variable {{WHO}} in step args\n");
  // The same two issues appear in both streams: one per line on stdout, joined with "; " in the
  // single error line on stderr.
  EXPECT_EQ(r.err,
            "Error: verify FAIL for 'auto-bad-3c4d': tool 'get_gone' not found (or disabled) on server 'fx'; "
            "unresolved variable {{WHO}} in step args\n");
  EXPECT_EQ(status_of("auto-bad-3c4d"), "fail");
  // The audit detail must equal the stored report character for character. With no actor given,
  // the row is put down to `user:cli`.
  EXPECT_EQ(testing::one(*db_, "SELECT actor || '|' || reason || '|' || detail FROM skill_audit_log "
                               "WHERE skill_name = 'auto-bad-3c4d'"),
            "user:cli|verify|" + testing::one(*db_, "SELECT verify_report FROM skills_registry WHERE name = 'auto-bad-3c4d'"));

  // A JSON array document fails; a name not in the registry is only a notice.
  add_draft("auto-array-5e6f", "[]");
  // `[]` is valid JSON, so this reaches the check on the document's shape and not a parse error.
  r = verify("auto-array-5e6f");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "❌ verify FAIL — 'auto-array-5e6f':\n   - actions is not a JSON object\n");
  r = verify("auto-missing");
  // An unknown name exits 0, so the exit code alone does not show that a skill was verified.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No skill named 'auto-missing' in skills_registry.\n");
}

TEST_F(SkillVerifyE2E, LiveProbeCallsOnlyTheReadOnlyUntemplatedSteps) {
  // One step of each kind: a read-only one that can run, one that sends, and a read-only one with
  // a template in its arguments. Only the first is executed, which gives the "1/3" in the report,
  // and the skipped ones do not stop the draft from passing.
  add_draft("auto-live-7a8b",
            one_option(R"([{"server":"fx","tool":"get_status"},
                           {"server":"fx","tool":"send_message","args":{"to":"me","text":"hi"}},
                           {"server":"fx","tool":"get_status","args":{"q":"{{TOPIC}}"}}])"));
  auto r = verify("auto-live-7a8b", "1");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "✅ verify PASS — 'auto-live-7a8b': all steps resolve to real catalog tools, no unresolved vars.\n"
            "   live read-only checks: 1/3 executed clean (mutating/templated steps skipped).\n"
            "   next: `orv-core skill promote auto-live-7a8b` to make it routable.\n");
  EXPECT_EQ(called_tools(), Strings{"get_status"});
  // Each step gets an entry, in step order, and a skipped one records why it was skipped.
  EXPECT_EQ(record_of("auto-live-7a8b")["live_checks"],
            json::parse(R"j([{"step":"fx.get_status","live":"ok"},
                            {"step":"fx.send_message","live":"skipped (mutating/ambiguous)"},
                            {"step":"fx.get_status","live":"skipped (unresolved template)"}])j"));

  // "true" is not "1": no probe runs.
  r = verify("auto-live-7a8b", "true");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("live read-only checks"), std::string::npos) << r.out;
  // The log still holds the single entry of the first run, so the second run added no call.
  EXPECT_EQ(called_tools(), Strings{"get_status"});
}

// `call` exits 0 with the tool's error in its output: the probe fails with
// the output's first non-blank line.
TEST_F(SkillVerifyE2E, LiveProbeOfAToolAnsweringAnErrorFails) {
  add_draft("auto-broken-9c0d", one_option(R"([{"server":"fx","tool":"get_broken"}])"));
  const auto r = verify("auto-broken-9c0d", "1");
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  // This is the progress line that `call` prints before the result, so it is what the report
  // shows, not the tool's own error text.
  const std::string failure = "⚡ Calling tool get_broken on fx (using connection pool)...";
  EXPECT_EQ(record_of("auto-broken-9c0d")["issues"],
            json::array({"live read-only check failed for fx.get_broken: " + failure}));
  EXPECT_EQ(record_of("auto-broken-9c0d")["live_checks"],
            json::array({json{{"step", "fx.get_broken"}, {"live_error", failure}}}));
  EXPECT_EQ(status_of("auto-broken-9c0d"), "fail");
}

// In process, so that the limit can be short: the child and the server it
// started are ended with their whole tree, and none is left in /proc.
TEST_F(SkillVerifyE2E, SlowStepFailsAtTheLimitAndLeavesNoProcess) {
  // `verify_skill` runs in this process, so the settings that other tests hand to a child through
  // its options have to be set here.
  testing::EnvGuard env;
  env.set("ORV_PROJECT_PATH", dir_.path().c_str());
  env.set("HOME", dir_.path().c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("ORV_MAX_PROCESSES", "100000");
  env.set("ORV_SKILL_VERIFY_LIVE", "1");
  // The row created below holds the absolute path of this file, unlike the relative one
  // `add_draft` stores.
  const fs::path file = dir_.write("skills/autonomous/auto-slow/SKILL.md", "# slow\n");
  dir_.write("skills/autonomous/auto-slow/actions.json", one_option(R"([{"server":"fx","tool":"get_slow"}])"));
  testing::exec(*db_, "INSERT INTO skills_registry (name, file_path, lifecycle_state) VALUES ('auto-slow', '" +
                          file.string() + "', 'draft')");

  std::string out;
  const auto started = std::chrono::steady_clock::now();
  // The limit is one second; the error text "timed out after 1s" below is built from it.
  const Status done = skill_proposer::verify_skill(
      *db_, "auto-slow", skills_registry::buffer_sink(out),
      skill_proposer::ProbeOptions{.program = testing::orv_core_binary(), .limit_secs = 1});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().chain(),
            "verify FAIL for 'auto-slow': live read-only check failed for fx.get_slow: timed out after 1s");
  // A loose bound: it leaves time for starting and ending the processes on a busy machine, yet
  // still fails if the limit is not applied.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(record_of("auto-slow")["live_checks"],
            json::parse(R"([{"step":"fx.get_slow","live_error":"timed out after 1s"}])"));

  std::ifstream in(pids_);
  // The zeros matter: if the pid file cannot be opened, the extraction leaves both variables
  // untouched, and the check below then reports that the fixture never started instead of looking
  // up random pids.
  std::uint32_t server = 0, grandchild = 0;
  in >> server >> grandchild;
  ASSERT_TRUE(server && grandchild) << "the fixture never started";
  // An ended process may take a moment to disappear, so each pid gets up to three seconds.
  EXPECT_TRUE(testing::gone_within(server, std::chrono::milliseconds(3000)));
  EXPECT_TRUE(testing::gone_within(grandchild, std::chrono::milliseconds(3000)));
  std::vector<int> children;
  testing::for_each_child([&](int pid, const std::string& state, const auto&) {
    // State "Z" is a zombie, which has already exited and only waits to be reaped, so it does not
    // count as left running.
    if (state != "Z") children.push_back(pid);
  });
  EXPECT_EQ(children, std::vector<int>{});
}

// How a child's end is judged, with a script standing in for the program:
// each step's arguments pick what it does.
TEST_F(SkillVerifyE2E, ProbeJudgesTheChildsEnd) {
  testing::ScopedEnv live("ORV_SKILL_VERIFY_LIVE", "1");
  // The fourth argument carries the step's args as JSON, for example `{"c":"errline"}`, and the
  // patterns look for the word inside it. The branches cover a normal line, three forms of error
  // line with exit 0, a non-zero exit with text on stderr, and death by a signal.
  const fs::path script = dir_.write("stand-in.sh",
                                     "#!/bin/sh\n"
                                     "case \"$4\" in\n"
                                     "  *clean*) echo \"$1 $2 $3 fine\" ;;\n"
                                     "  *errline*) printf '\\n   Error: not found  \\nmore\\n' ;;\n"
                                     "  *quoted*) echo '{\"Error\": 1}' ;;\n"
                                     "  *bare*) echo 'ERROR:' ;;\n"
                                     "  *code*) echo '  oops  ' >&2; exit 3 ;;\n"
                                     "  *signal*) kill -9 $$ ;;\n"
                                     "esac\n");
  // The script is started as a program, so it needs the execute bit.
  fs::permissions(script, fs::perms::owner_all);
  const fs::path file = dir_.write("skills/s/SKILL.md", "# s\n");
  std::string steps = "[";
  // The order of these words fixes the positions checked below: "clean" is entry 0 of
  // `live_checks` and "errline" is entry 1. A comma goes in front of every step but the first,
  // when `steps` is still just "[".
  for (const char* c : {"clean", "errline", "quoted", "bare", "code", "signal"})
    steps += std::string(steps.size() > 1 ? "," : "") + R"({"server":"fx","tool":"get_status","args":{"c":")" + c + "\"}}";
  dir_.write("skills/s/actions.json", one_option(steps + "]"));
  testing::exec(*db_, "INSERT INTO skills_registry (name, file_path) VALUES ('s', '" + file.string() + "')");

  std::string out;
  const Status done = skill_proposer::verify_skill(*db_, "s", skills_registry::buffer_sink(out),
                                                   skill_proposer::ProbeOptions{.program = script, .limit_secs = 10});
  ASSERT_FALSE(done);
  const std::string prefix = "live read-only check failed for fx.get_status: ";
  // Six steps give five issues, as "clean" passes. "errline" shows that the leading blank line is
  // skipped, the spaces are trimmed and the later "more" is dropped. "code" reports stderr,
  // trimmed, after its exit code. "signal" printed nothing, so its message ends in a bare space
  // after the colon.
  EXPECT_EQ(record_of("s")["issues"].get<Strings>(),
            (Strings{prefix + "Error: not found", prefix + "{\"Error\": 1}", prefix + "ERROR:",
                     prefix + "exit 3: oops", prefix + "exit signal 9: "}));
  EXPECT_EQ(record_of("s")["live_checks"][0], json::parse(R"({"step":"fx.get_status","live":"ok"})"));
  EXPECT_EQ(record_of("s")["live_checks"][1], json::parse(R"({"step":"fx.get_status","live_error":"Error: not found"})"));

  // A program that cannot be started.
  const Status missing = skill_proposer::verify_skill(
      *db_, "s", skills_registry::buffer_sink(out),
      skill_proposer::ProbeOptions{.program = dir_.path() / "no-such-program", .limit_secs = 10});
  // A failed start becomes an ordinary issue of the step, and the new report replaces the one from
  // the run above.
  ASSERT_FALSE(missing);
  EXPECT_EQ(record_of("s")["issues"][0], prefix + "spawn orv-core call");
}

}  // namespace
}  // namespace orv
