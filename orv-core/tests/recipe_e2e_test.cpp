// `recipe` through the built orv-core in a temporary project: compile against
// a real core database whose tool catalog carries input schemas, the plan,
// the notes object and standard input; show of a compiled recipe; one check
// answered anchored, as a rubric, or by the loopback stand-in judge; run
// notes in today's log; and memory references filled by a real daemon of the
// project over a seeded memory.db.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "records/mcp_catalogue.h"
#include "support/daemon_harness.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/servers_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::RunResult;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kWouldFail = "this recipe would fail when it ran:";

// The catalog the compile checks against: a mail server (one read-only and
// one sending tool), a calendar whose listing takes an enum and a timestamp,
// and a wiki whose tool has no schema.
const char* kMailSearch = R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})";
const char* kMailSend =
    R"({"type":"object","properties":{"to":{"type":"string"},"subject":{"type":"string"}},"required":["to","subject"]})";
const char* kListEvents = R"({"type":"object","properties":{
  "calendar":{"type":"string","enum":["work","home"]},
  "after":{"type":"string","format":"date-time"},
  "limit":{"type":"integer"}},"required":["calendar"]})";

class RecipeE2E : public testing::ServersDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServersDbTest::SetUp());
    fs::create_directories(dir_.path() / ".orv");
    add_tools("mail", {{"search_messages", kMailSearch}, {"send_email", kMailSend}});
    add_tools("calendar", {{"list_events", kListEvents}});
    add_tools("wiki", {{"get_page", nullptr}});
  }
  void add_tools(const std::string& server, const std::vector<std::pair<std::string, const char*>>& tools) {
    const std::int64_t id = add(server, "true", {});
    std::vector<records::Tool> rows;
    for (const auto& [name, schema] : tools)
      rows.push_back(records::Tool{name, std::nullopt,
                                   schema ? std::optional<json>(json::parse(schema)) : std::nullopt});
    ASSERT_TRUE(db_->replace_server_tools(id, rows));
  }
  RunResult recipe(std::vector<std::string> args, const std::string& input = {}, const Env& env = {}) const {
    args.insert(args.begin(), "recipe");
    auto options = testing::in_project(dir_.path());
    options.input = input;
    for (const auto& e : env) options.env.push_back(e);
    return testing::run_orv(args, options);
  }
  // Compiles `text` from a file of the project.
  RunResult compile(const std::string& text, std::vector<std::string> flags = {}) const {
    const fs::path file = dir_.write("r.recipe", text);
    flags.insert(flags.begin(), file.string());
    flags.insert(flags.begin(), "compile");
    return recipe(flags);
  }
};

// A fan whose one branch sends: the whole fan waits behind the gate, so the
// plan's steps are the gated ones, and the wiki tool has no schema.
const char* kSendingFan =
    "together:\n"
    "  inbox: mail.search_messages {\"query\":\"invoice\"}\n"
    "  reply: mail.send_email {\"to\":\"ada@example.com\",\"subject\":\"Invoice\"}\n"
    "  page: wiki.get_page {\"title\":\"Invoices\"}\n";

TEST_F(RecipeE2E, PlanEndsWithTheWarningAndTheUncheckedTools) {
  auto r = compile(kSendingFan, {"--plan"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "\n⚠ mail·send_email changes something outside orv, so this will stop and ask before running "
      "it. Say \"without asking\" in the recipe to opt out.\n"
      "\n  not checked — no schema in the local tool catalog: page (wiki.get_page)\n"))
      << r.out;
  EXPECT_NE(r.out.find("together (together) — these don't need each other, so they run at once\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");

  // The plan wins over the notes object.
  auto both = compile(kSendingFan, {"--plan", "--with-notes"});
  ASSERT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.out, r.out);
}

TEST_F(RecipeE2E, WithNotesPrintsTheWholeObject) {
  auto r = compile(kSendingFan, {"--with-notes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const json out = json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"actions", "args_checked", "args_unverified", "memory",
                                            "notes", "recipe"}));
  EXPECT_EQ(out["args_checked"], 2);
  EXPECT_EQ(out["args_unverified"], json::parse(R"j(["page (wiki.get_page)"])j"));
  EXPECT_EQ(out["memory"], json::array());
  EXPECT_EQ(out["recipe"], kSendingFan);
  ASSERT_TRUE(out["notes"].is_array());
  ASSERT_EQ(out["notes"].size(), 1u) << out["notes"];
  EXPECT_NE(out["notes"][0].get<std::string>().find("inbox, page run together"), std::string::npos);
  // Pretty, two spaces, one line feed after it; notes never on standard error.
  EXPECT_TRUE(r.out.starts_with("{\n  \"actions\": {\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("}\n"));
  EXPECT_EQ(r.err, "");

  // A read-only step is counted once, though the closing menu holds a copy.
  auto read_only = compile("then:\n  ev: calendar.list_events {\"calendar\":\"work\"}\n", {"--with-notes"});
  ASSERT_EQ(read_only.code, 0) << read_only.err;
  EXPECT_EQ(json::parse(read_only.out)["args_checked"], 1);
  EXPECT_EQ(json::parse(read_only.out)["args_unverified"], json::array());

  // Plain compile prints the actions object alone, the same bytes.
  auto plain = compile(kSendingFan);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.out, out["actions"].dump(2) + "\n");
}

TEST_F(RecipeE2E, StandardInputIsReadForADash) {
  auto from_file = compile(kSendingFan);
  ASSERT_EQ(from_file.code, 0) << from_file.err;
  for (const char* dash : {"-", " - "}) {
    auto r = recipe({"compile", dash}, kSendingFan);
    ASSERT_EQ(r.code, 0) << dash << r.err;
    EXPECT_EQ(r.out, from_file.out) << '"' << dash << '"';
  }
}

TEST_F(RecipeE2E, BadArgumentsFailBeforeAnythingIsPrinted) {
  struct Case {
    std::string recipe;
    std::string problem;
  } cases[] = {
      {"then:\n  ev: calendar.list_events {\"calendar\":\"office\"}\n",
       "  `ev` calls calendar.list_events and argument `calendar` is \"office\", and the tool only accepts "
       "\"work\", \"home\"\n"},
      {"then:\n  ev: calendar.list_events {\"limit\":5}\n",
       "  `ev` calls calendar.list_events and is missing required argument `calendar`\n"},
      {"then:\n  ev: calendar.list_events {\"calendar\":\"work\",\"after\":\"tomorrow\"}\n",
       "  `ev` calls calendar.list_events and argument `after` is \"tomorrow\", but the tool declares it "
       "as a date-time. Write an absolute timestamp (e.g. \"2026-08-25T00:00:00Z\") — relative dates are "
       "not resolved when the recipe is compiled\n"},
      // A sending step sits behind the approval gate and is checked there.
      {"then:\n  send: mail.send_email {\"to\":\"ada@example.com\"}\n",
       "  `send` calls mail.send_email and is missing required argument `subject`\n"},
  };
  for (const auto& c : cases) {
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{}, {"--plan"}, {"--with-notes"}}) {
      auto r = compile(c.recipe, flags);
      EXPECT_EQ(r.code, 1) << c.recipe;
      EXPECT_EQ(r.out, "") << c.recipe;
      EXPECT_NE(r.err.find(std::string(kWouldFail) + "\n" + c.problem +
                           "\nNothing was written. Fix the argument(s) above and compile again."),
                std::string::npos)
          << c.recipe << r.err;
    }
  }
}

TEST_F(RecipeE2E, ParseAndCompileErrorsEndTheCommand) {
  auto bad = compile("Together:\n  a: mail.search_messages {\"query\":\"x\"}\n");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("line 1: unknown block `Together:` — expected together / then / check / ask me / "
                         "repeat until"),
            std::string::npos)
      << bad.err;

  auto missing = recipe({"compile", (dir_.path() / "absent.recipe").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
}

TEST_F(RecipeE2E, ShowOfACompiledAskFirstRecipe) {
  const std::string text =
      "ask first:\n"
      "  TASK: what should I plan?\n"
      "together:\n"
      "  look: search the web for {{TASK}}\n"
      "  mail: mail.search_messages {\"query\":\"{{TASK}}\"}\n"
      "then:\n"
      "  brief: write a brief from {look} and {mail}\n";
  auto compiled = compile(text);
  ASSERT_EQ(compiled.code, 0) << compiled.err;
  const json actions = json::parse(compiled.out);
  EXPECT_EQ(actions["initial_steps"], json::array());
  const fs::path file = dir_.write("actions.json", compiled.out);

  auto shown = recipe({"show", file.string()});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "ask first:\n"
            "  TASK: what should I plan?\n"
            "together:\n"
            "  look: search the web for {{TASK}}\n"
            "  mail: mail.search_messages {\"query\":\"{{TASK}}\"}\n"
            "then:\n"
            "  brief: write a brief from {look} and {mail}\n");

  auto from_stdin = recipe({"show", "-"}, compiled.out);
  ASSERT_EQ(from_stdin.code, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, shown.out);
}

TEST_F(RecipeE2E, ShowFailures) {
  auto empty = recipe({"show", "-"}, R"({"stopping_points":[]})");
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("actions has no initial_steps — nothing to show as a recipe"), std::string::npos)
      << empty.err;

  auto not_json = recipe({"show", "-"}, "{not json");
  EXPECT_EQ(not_json.code, 1);
  EXPECT_EQ(not_json.out, "");
  EXPECT_NE(not_json.err.find("line 1"), std::string::npos) << not_json.err;
}

// ---- recipe check ----

class RecipeCheckE2E : public ::testing::Test {
 protected:
  Env standin_env() const {
    return {{"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
            {"ORV_ANTHROPIC_BASE_URL", standin_.base_url()},
            {"ANTHROPIC_API_KEY", "sk-ant-test-0123456789"},
            {"ORT_DYLIB_PATH", std::nullopt}};
  }
  RunResult check(const std::vector<std::string>& args, const std::string& artifact) const {
    const fs::path file = dir_.write("work.txt", artifact);
    std::vector<std::string> all{"recipe", "check"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--artifact", file.string()});
    auto options = testing::in_project(dir_.path());
    for (const auto& e : standin_env()) options.env.push_back(e);
    return testing::run_orv(all, options);
  }
  testing::TempDir dir_;
  testing::LlmStandin standin_;
};

TEST_F(RecipeCheckE2E, AnchoredKindsAnswerWithoutAModel) {
  auto sourced = check({"every claim names its source", "--judge"},
                       "Tea grows in Assam (source: https://example.com/tea)\nCoffee grows on the moon\n");
  ASSERT_EQ(sourced.code, 0) << sourced.err;
  const json report = json::parse(sourced.out);
  EXPECT_EQ(report["check"], "has_source");
  EXPECT_EQ(report["verdict"], "fail");
  EXPECT_TRUE(sourced.out.starts_with("{\n  \"check\": \"has_source\",\n  \"verdict\": \"fail\",\n  \"detail\": "))
      << sourced.out;

  auto valid = check({"output is valid JSON", "--judge"}, "```json\n{\"a\": 1}\n```\n");
  ASSERT_EQ(valid.code, 0) << valid.err;
  EXPECT_EQ(valid.out, "{\n  \"check\": \"schema_valid\",\n  \"verdict\": \"pass\",\n  \"detail\": \"parses as JSON\"\n}\n");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(RecipeCheckE2E, JudgedRuleWithoutJudgePrintsTheRubric) {
  auto r = check({"be polite"}, "Go away.");
  ASSERT_EQ(r.code, 0) << r.err;
  const json expected = {
      {"check", "llm_judge"},
      {"detail", "no anchored answer exists for this rule; send `prompt` on a FRESH context"},
      {"prompt",
       "You are checking someone else's work against ONE rule. You did not write it and you have no stake in it.\n"
       "\n"
       "RULE: be polite\n"
       "\n"
       "WORK:\n"
       "Go away.\n"
       "\n"
       "Answer in this shape and nothing else:\n"
       "PASS — if the work satisfies the rule.\n"
       "FAIL: <what is wrong>, quoting the exact part of the work you are objecting to.\n"
       "\n"
       "If the work satisfies the rule, answer only PASS. Do not invent an objection to look thorough. If you "
       "cannot tell from the work alone, answer UNKNOWN — that is a real answer and a guess is not."},
      {"verdict", "needs_judge"}};
  EXPECT_EQ(r.out, expected.dump(2) + "\n");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(RecipeCheckE2E, FactInSourceNeedsTheSource) {
  auto r = check({"nothing is made up"}, "Tea grows on the moon.");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("fact_in_source needs --source: the anchor IS the source text, and without it this "
                       "check has nothing to check against"),
            std::string::npos)
      << r.err;

  auto with_source = check({"nothing is made up", "--source", "Tea grows in Assam."}, "Tea grows on the moon.");
  ASSERT_EQ(with_source.code, 0) << with_source.err;
  const json out = json::parse(with_source.out);
  EXPECT_EQ(out["check"], "fact_in_source");
  EXPECT_EQ(out["verdict"], "needs_judge");
  EXPECT_NE(out["prompt"].get<std::string>().find("SOURCE:\nTea grows in Assam.\n\nCLAIM:\nTea grows on the moon."),
            std::string::npos);
}

TEST_F(RecipeCheckE2E, TheJudgeGetsTheRubricAndAFailExitsZero) {
  standin_.queue(testing::anthropic_text("FAIL: the second claim is invented"));
  auto r = check({"be polite", "--judge"}, "Go away.");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"check\": \"llm_judge\",\n  \"verdict\": \"fail\",\n  \"detail\": \"the second claim is "
            "invented\"\n}\n");
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  EXPECT_NE(body.dump().find("RULE: be polite"), std::string::npos) << requests[0].body;
}

TEST_F(RecipeCheckE2E, UnreadableArtifactFails) {
  auto options = testing::in_project(dir_.path());
  auto r = testing::run_orv({"recipe", "check", "be polite", "--artifact", (dir_.path() / "none").string()},
                            options);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
}

// ---- recipe note ----

constexpr const char* kZone = "Pacific/Kiritimati";

std::string today() {
  static const std::string date = [] {
    ::setenv("ORV_TZ", kZone, 1);
    return user_time::today_text();
  }();
  return date;
}

class RecipeNoteE2E : public ::testing::Test {
 protected:
  RunResult note(std::vector<std::string> args, const std::string& input = {}) const {
    args.insert(args.begin(), {"recipe", "note"});
    auto options = testing::in_project(dir_.path());
    options.env.emplace_back("ORV_TZ", kZone);
    options.input = input;
    return testing::run_orv(args, options);
  }
  fs::path log() const { return dir_.path() / ".orv" / "workspace" / "memory" / (today() + ".md"); }
  testing::TempDir dir_;
};

TEST_F(RecipeNoteE2E, RemembersOnceAndThenNotAgain) {
  const fs::path text = dir_.write("run.txt", "## Result\nSent the brief to Ada in 3.2s\n");
  auto first = note({"--skill", "brief", text.string(), "--counts", "2/3"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "remembered: - scope:workflow:brief | [RUN] Sent the brief to Ada in 3.2s (2/3 sources)\n");
  const std::string logged = testing::read_file(log());
  EXPECT_NE(logged.find("## Run log\n\n- scope:workflow:brief | [RUN] Sent the brief to Ada in 3.2s (2/3 sources)\n"
                        "  Q: what did the last brief run say?\n"
                        "  Q: what did brief report recently?\n"),
            std::string::npos)
      << logged;

  // The same note with another duration, from standard input.
  auto again = note({"--skill", "brief", "-", "--counts", "2/3"}, "Sent the brief to Ada in 41s\n");
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "already remembered today — not duplicated\n");
  EXPECT_EQ(testing::read_file(log()), logged);
}

TEST_F(RecipeNoteE2E, CountsThatDoNotReadAreLeftOut) {
  auto r = note({"--skill", "brief", "-", "--counts", "2/x"}, "Checked three sources\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "remembered: - scope:workflow:brief | [RUN] Checked three sources\n");
}

TEST_F(RecipeNoteE2E, NothingToRememberAndARefusedSkill) {
  auto empty = note({"--skill", "brief", "-"}, "```\n{\"x\":1}\n```\n# heading\n");
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "nothing to remember — the run produced no summary\n");

  auto blank = note({"--skill", "  ", "-"}, "Done well\n");
  EXPECT_EQ(blank.code, 1);
  EXPECT_EQ(blank.out, "");
  EXPECT_NE(blank.err.find("run note needs a skill name — an unscoped [RUN] fact cannot be filtered later"),
            std::string::npos)
      << blank.err;
}

// ---- recipe compile --resolve-memory ----

class RecipeMemoryE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    {
      auto db = db::Database::new_memory((dir_->path() / "memory.db").string());
      ASSERT_TRUE(db) << db.error().chain();
      testing::exec(**db,
                    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, pinned) "
                    "VALUES ('m:1', 'MEMORY.md', 1, 1, 'Invoices go to the billing inbox billing@example.com.', "
                    "'h1', 'm', 1)");
    }
    daemon_ = new testing::DaemonProcess(dir_->path(), {"daemon", "start"}, {{"ORT_DYLIB_PATH", std::nullopt}});
    ready_ = daemon_->wait_answering(dir_->path() / ".orv/daemon.sock");
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << daemon_->stderr_text(); }

  static testing::TempDir* dir_;
  static testing::DaemonProcess* daemon_;
  static bool ready_;
};
testing::TempDir* RecipeMemoryE2E::dir_ = nullptr;
testing::DaemonProcess* RecipeMemoryE2E::daemon_ = nullptr;
bool RecipeMemoryE2E::ready_ = false;

TEST_F(RecipeMemoryE2E, OneCandidateIsSubstitutedAndNeedsConfirming) {
  const std::string text = "then:\n  send: mail.send_email {\"to\":\"{@billing inbox}\",\"subject\":\"Invoice\"}\n";
  auto options = testing::in_project(dir_->path());
  options.input = text;
  options.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
  auto r = testing::run_orv({"recipe", "compile", "-", "--resolve-memory", "--with-notes"}, options);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["memory"], json::parse(R"([{"arg_key":"to","chunk_id":"m:1","needs_confirm":true,
                                            "query":"billing inbox","value":"billing@example.com"}])"));
  EXPECT_EQ(out["recipe"],
            "then:\n  send: mail.send_email {\"to\":\"billing@example.com\",\"subject\":\"Invoice\"}\n");
  EXPECT_NE(out["actions"].dump().find(R"("to":"billing@example.com")"), std::string::npos) << out["actions"];

  // Without the flag memory is never asked and the reference stays.
  options.input = text;
  auto plain = testing::run_orv({"recipe", "compile", "-", "--with-notes"}, options);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(json::parse(plain.out)["memory"], json::array());
  EXPECT_NE(plain.out.find("{@billing inbox}"), std::string::npos);
}

}  // namespace
}  // namespace orv
