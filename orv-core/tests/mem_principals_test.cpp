// End-to-end JSON arms of the principals, the cloud notebook and the fill
// plan: the real binary in a temporary project, each arm answering one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

const std::string kMember = "principal:member:acme:m_0123456789abcdef01234567";
const std::string kFolder = ".orv/workspace/memory/imports/hub/acme/member/m_0123456789abcdef01234567";

class MemPrincipals : public ::testing::Test {
 protected:
  RunResult run(std::vector<std::string> args, std::string input = "") {
    args.insert(args.begin(), "mem");
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    o.input = std::move(input);
    return run_orv(args, o);
  }
  // The one line of a JSON answer, parsed.
  static nlohmann::json line(const RunResult& r) {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << r.out;
    return parsed;
  }
  TempDir dir_;
};

TEST_F(MemPrincipals, ApplyThenFactsThenDeleteEachAnswerOneLine) {
  const std::string batch = R"({"principal": ")" + kMember +
                            R"(", "source": "seed:profile", "facts": [{"text": "likes tea", "tag": "PREF"},
                              {"text": "scope:self | lives in Oslo"}]})";
  const RunResult applied = run({"principal-apply", "--stdin-json"}, batch);
  ASSERT_EQ(applied.code, 0) << applied.err;
  EXPECT_EQ(line(applied), (nlohmann::json{{"chunks_indexed", 2}, {"ok", true}, {"replaced", 0}, {"written", 2}}));
  EXPECT_EQ(applied.out, R"({"chunks_indexed":2,"ok":true,"replaced":0,"written":2})"
                         "\n");

  const RunResult facts = run({"principal-facts", "--principal", kMember, "--json"});
  ASSERT_EQ(facts.code, 0) << facts.err;
  EXPECT_EQ(line(facts), (nlohmann::json{{"facts",
                                          {{{"source", "seed:profile"}, {"text", "[PREF] likes tea"}},
                                           {{"source", "seed:profile"}, {"text", "scope:self / lives in Oslo"}}}},
                                         {"ok", true},
                                         {"principal", kMember}}));

  const RunResult deleted = run({"principal-delete", "--principal", kMember});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "{\"deleted\":2,\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(dir_.path() / kFolder));
  auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
  ASSERT_TRUE(db);
  EXPECT_EQ(one(**db, "SELECT COUNT(*) FROM memory_chunks"), "0");
  EXPECT_EQ(one(**db, "SELECT COUNT(*) FROM memory_files"), "0");

  const RunResult empty = run({"principal-facts", "--principal", kMember});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(line(empty)["facts"], nlohmann::json::array());
}

TEST_F(MemPrincipals, FailuresAreAnsweredAsJsonWithExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"principal-apply"}, "", "mem principal-apply reads its batch from stdin: pass --stdin-json"},
      {{"principal-apply", "--json"}, "", "mem principal-apply reads its batch from stdin: pass --stdin-json"},
      {{"principal-apply", "--stdin-json"},
       R"({"principal": "principal:circle:c1", "source": "seed:x", "facts": []})",
       "principal \"principal:circle:c1\" is refused here: only principal:member:<hub>:<m_\u2026> and "
       "principal:hub:<hub>:brand may be written"},
      {{"principal-apply", "--stdin-json"},
       R"({"principal": ")" + kMember + R"(", "source": "other:x", "facts": []})",
       "source \"other:x\" must be seed:<\u2026>, turn:<\u2026> or knowledge:<\u2026>"},
      {{"principal-facts", "--principal", "principal:hub:acme:brand"}, "",
       "principal-facts lists a member principal only (principal:member:<hub>:<m_\u2026>), not "
       "principal:hub:acme:brand"},
      {{"principal-delete", "--principal", "principal:hub:acme:brand"}, "",
       "principal-delete only deletes a member principal (principal:member:<hub>:<m_\u2026>), not "
       "\"principal:hub:acme:brand\""},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args, c.input);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_EQ(line(r), (nlohmann::json{{"error", c.error}, {"ok", false}})) << c.args[0];
  }
  const RunResult bad_json = run({"principal-apply", "--stdin-json"}, "not json");
  EXPECT_EQ(bad_json.code, 1);
  const auto answer = line(bad_json);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["error"].is_string());
}

TEST_F(MemPrincipals, CloudNotebookMirrorsRepeatsUnchangedAndNeedsItsSwitch) {
  const std::string snapshot =
      R"({"off": false, "facts": [{"id": "2", "text": "scope:self | x y z", "cat": "", "at": 5},
                                  {"id": "1", "text": "prefers green tea", "cat": "prefs", "at": 1},
                                  {"id": "3", "text": "- a", "cat": "", "at": 9}]})";
  const RunResult first = run({"cloud-notebook", "--stdin-json"}, snapshot);
  ASSERT_EQ(first.code, 0) << first.err;
  const auto answer = line(first);
  EXPECT_EQ(answer["facts"], 2);
  EXPECT_EQ(answer["skipped"], 1);
  EXPECT_EQ(answer["unchanged"], false);
  EXPECT_EQ(answer["scope"], "import:cloud");
  EXPECT_GE(answer["chunks_indexed"].get<int>(), 1);
  const fs::path file = dir_.path() / ".orv/workspace/memory/imports/cloud/notebook.md";
  EXPECT_EQ(read_file(file),
            "## From your texts (cloud notebook, import:cloud)\n\n- [PREF] prefers green tea\n\n- scope:self / x y z\n\n");

  const RunResult again = run({"cloud-notebook", "--stdin-json"}, snapshot);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            R"({"chunks_indexed":0,"facts":2,"ok":true,"scope":"import:cloud","skipped":1,"unchanged":true})"
            "\n");

  const RunResult off = run({"cloud-notebook", "--stdin-json"}, R"({"off": true, "facts": []})");
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(line(off)["unchanged"], false);
  EXPECT_EQ(read_file(file), "## From your texts (cloud notebook, import:cloud)\n\n");

  const RunResult without = run({"cloud-notebook"});
  EXPECT_EQ(without.code, 1);
  EXPECT_EQ(without.out, "");
  EXPECT_NE(without.err.find("Error: mem cloud-notebook reads its snapshot from stdin: pass --stdin-json"),
            std::string::npos)
      << without.err;
}

TEST_F(MemPrincipals, FillPlanAnswersOneSortedLineAndNeedsItsSwitch) {
  const std::string request = R"({"url": "https://example.com/signup", "fields": [{"id": "e", "label": "Email"}]})";
  const RunResult plan = run({"fill-plan", "--stdin-json", "--no-llm"}, request);
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(plan.out, R"({"asked_llm":0,"host":"example.com","ok":true,"page_key":"example.com/signup","proposals":[]})"
                      "\n");
  const RunResult asked_in_request =
      run({"fill-plan", "--stdin-json", "--no-llm"},
          R"({"url": "https://example.com/signup", "no_llm": true, "fields": [{"id": "e", "label": "Email"}]})");
  EXPECT_EQ(asked_in_request.out, plan.out);

  const RunResult without = run({"fill-plan"});
  EXPECT_EQ(without.code, 1);
  EXPECT_EQ(without.out, "");
  EXPECT_NE(without.err.find("Error: mem fill-plan reads its request from stdin: pass --stdin-json"),
            std::string::npos)
      << without.err;
}

}  // namespace
}  // namespace orv::testing
