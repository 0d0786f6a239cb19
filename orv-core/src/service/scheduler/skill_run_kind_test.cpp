// The skill-run kind against the gateway stand-in: the request it posts,
// the run-state block, the grading of the answer (delivery, tool use,
// citations checked against a real memory.db) and the records it leaves.
#include "scheduler/skill_run_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "run_state/run_state.h"
#include "scheduler/kinds.h"
#include "support/chat_gateway_standin.h"
#include "support/kind_run_fixture.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ChatAnswer;

constexpr const char* kPayload = R"({"skill_id":7,"conversation_id":"c1"})";

TEST(SkillRunPayload, SkillIdAndConversation) {
  auto ok = parse_skill_run_payload(R"({"skill_id":7,"conversation_id":""})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->skill_id, 7);
  EXPECT_EQ(ok->conversation_id, "");
  // The integer 9223372036854775808 is one above the largest std::int64_t, so it has to be refused
  // rather than wrapped to a negative id. 7.5 must likewise not be cut down to 7.
  for (const char* bad : {R"({"skill_id":"7","conversation_id":"c1"})", R"({"skill_id":7.5,"conversation_id":"c1"})",
                          R"({"skill_id":7,"conversation_id":3})", R"({"skill_id":7})",
                          R"({"skill_id":9223372036854775808,"conversation_id":"c1"})", "skill 7", "[]"})
    EXPECT_FALSE(parse_skill_run_payload(bad)) << bad;
}

// Trimming comes before the length and letter checks: " phone " passes as "phone", while " Phone "
// fails on its capital, which is not folded to lower case. Twenty letters pass and twenty-one
// fail.
TEST(SkillRunPayload, DeliverIsOneLowerCaseWord) {
  const std::string twenty(20, 'a');
  struct Case {
    std::string deliver_json;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"(" Phone ")", std::nullopt}, {R"(" phone ")", "phone"}, {R"("")", std::nullopt},
      {'"' + twenty + '"', twenty},    {'"' + twenty + "a\"", std::nullopt},
      {R"("ph0ne")", std::nullopt},    {R"("tele gram")", std::nullopt}, {"7", std::nullopt},
  };
  // The deliver value is spliced in as raw JSON, so a case can also hold something other than a
  // string, such as the bare number 7.
  for (const auto& c : cases)
    EXPECT_EQ(skill_run_deliver(R"({"skill_id":7,"conversation_id":"c1","deliver":)" + c.deliver_json + "}"),
              c.want)
        << c.deliver_json;
  EXPECT_EQ(skill_run_deliver("not json"), std::nullopt);
}

TEST(SkillRunAnswer, ResponseAndLookupNames) {
  EXPECT_EQ(answer_response_text(json::parse(R"({"response":"hé"})")), "hé");
  // The count is in UTF-8 bytes, not characters: "h" takes one and "é" two, which gives 3.
  EXPECT_EQ(answer_response_chars(json::parse(R"({"response":"hé"})")), 3);
  EXPECT_EQ(answer_response_chars(json::parse(R"({"response":3})")), std::nullopt);
  EXPECT_EQ(answer_response_text(json::parse("[]")), std::nullopt);
  // The number 1 is stepped over rather than ending the search, and the tool name matches by its
  // ending, so a server prefix does no harm. A suffix after the name, or a bare string in place of
  // an array, does not match.
  EXPECT_TRUE(names_entities_lookup(json::parse(R"([1, "orv-memory__entities_lookup"])")));
  EXPECT_FALSE(names_entities_lookup(json::parse(R"(["entities_lookup_v2"])")));
  EXPECT_FALSE(names_entities_lookup(json::parse(R"("entities_lookup")")));
}

class SkillRun : public testing::KindRunTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns from here too, so the rest never works on a
    // half-built fixture.
    ASSERT_NO_FATAL_FAILURE(KindRunTest::SetUp());
    env_.set("ORV_GATEWAY_URL", gateway_.base_url().c_str());
    env_.set("ORV_GATEWAY_SCHEDULER_SECRET", nullptr);
    env_.set("ORV_GATEWAY_CLI_TURN_TIMEOUT_MS", nullptr);
    env_.set("ORV_SKILL_FIRE_TIMEOUT_SECS", nullptr);
  }
  // Queues one answer, creates a task under a fresh name and runs it to the end before returning.
  // The context is handed back so that a test can look up the task's run state by row id, or run
  // the same task again.
  KindContext fire(const std::string& answer, const std::string& payload = kPayload, int status = 200) {
    gateway_.script("/chat/skill-fire", {ChatAnswer::json(answer, status)});
    auto ctx = task("skill-task-" + std::to_string(++tasks_), "skill_run", payload);
    run_skill_run_task(ctx);
    return ctx;
  }
  // Creates memory.db with a single chunk, live1. Citing live1 therefore resolves, and any other
  // id counts as missing.
  void memory_with_chunk() {
    auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    testing::exec(**memory,
                  "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) "
                  "VALUES ('live1', 'MEMORY.md', 1, 1, 'Ada likes tea', 'h1', 'm')");
  }
  // Gives a null JSON value when nothing was posted, so a comparison fails cleanly instead of
  // reading the back of an empty list.
  json last_body() {
    auto requests = gateway_.requests("/chat/skill-fire");
    return requests.empty() ? json() : json::parse(requests.back().body);
  }

  testing::EnvGuard env_;
  testing::ChatGatewayStandin gateway_;
  int tasks_ = 0;
};

TEST_F(SkillRun, ThePostAndTheRecordsOfAGoodRun) {
  // Set after SetUp, which passes null for this variable; the value must arrive with the request
  // unchanged.
  env_.set("ORV_GATEWAY_SCHEDULER_SECRET", "s3cret");
  // Turn events of the conversation: two lanes after the run starts, one long before.
  testing::exec(*db_,
                "INSERT INTO turn_events (turn_id, conversation_id, seq, at, kind, lane, chars, content_hash) VALUES "
                "('t', 'c1', 1, '2999-01-01 00:00:00', 'k', 'history', 10, 'h'),"
                "('t', 'c1', 2, '2999-01-01 00:00:00', 'k', 'run_state', 5, 'h'),"
                "('t', 'c1', 3, '2999-01-01 00:00:00', 'k', 'history', 4, 'h'),"
                "('t', 'c1', 4, '2000-01-01 00:00:00', 'k', 'user_text', 99, 'h'),"
                "('t', 'c2', 5, '2999-01-01 00:00:00', 'k', 'user_text', 7, 'h')");
  // The far-off years in the rows above keep them on their side of the run's start whatever the
  // clock says. Of the c1 rows dated after it, history adds up to 10 + 4 = 14 and run_state to 5.
  // The 99 is too old and the 7 belongs to c2, so neither shows up in the meta.
  const auto ctx = fire(R"({"response":"## Headline\nAll quiet","delivered":true,"deliveryTarget":"telegram:4711"})",
                        R"({"skill_id":7,"conversation_id":"c1","deliver":"phone"})");
  auto requests = gateway_.requests("/chat/skill-fire");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].secret, "s3cret");
  // runState is sent as an explicit null on a first run, when the task has no stored report yet.
  EXPECT_EQ(json::parse(requests[0].body),
            json({{"skillId", 7}, {"conversationId", "c1"}, {"runState", nullptr}, {"deliver", "phone"}}));
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(run("reason"), "NULL");
  // "## Headline" is 11 bytes, the line break 1 and "All quiet" 9, which makes 21.
  EXPECT_EQ(run("output_chars"), "21");
  EXPECT_EQ(run("delivered_to"), "telegram:4711");
  EXPECT_EQ(run("delivery_ok"), "1");
  // Compared as text, so the key order counts as well as the values. The payload is kept as a
  // string inside the meta, hence the escaped quotes.
  const std::string meta =
      R"({"skill_run":true,"payload":"{\"skill_id\":7,\"conversation_id\":\"c1\",\"deliver\":\"phone\"}",)"
      R"("history_chars":14,"state_chars":5,"preflight_chars":0})";
  EXPECT_EQ(run("meta"), meta);
  EXPECT_EQ(log_meta(), meta);
  EXPECT_TRUE(log_line().ends_with("): ok (skill_id=7, 21 chars)")) << log_line();

  // The run is kept as the task's run state, and the next run gets it back.
  const auto state = run_state::load(*db_, ctx.row.id);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_run_id, std::stoll(run("id")));
  EXPECT_EQ(state->last_status, "did_the_job");
  EXPECT_EQ(state->last_report, "## Headline\nAll quiet");
  // The Markdown heading is passed over here and the line below it becomes the headline.
  EXPECT_EQ(state->last_headline, "All quiet");
  // Read before the second run, because that run stores its own report, "again", and the block
  // would then no longer match what was posted.
  const auto block = run_state_block(*db_, ctx.row.id);
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->starts_with("<run_state>\nYour previous run (#" + run("id") + "), at "));
  gateway_.script("/chat/skill-fire", {ChatAnswer::json(R"({"response":"again"})")});
  run_skill_run_task(ctx);
  EXPECT_EQ(last_body()["runState"], *block);
}

// Walks through three states of one task: no record, a record without a report, and a full record.
// Only the last gives a block, since a status alone is not enough.
TEST_F(SkillRun, TheRunStateBlock) {
  const auto id = task("t", "skill_run", kPayload).row.id;
  EXPECT_EQ(run_state_block(*db_, id), std::nullopt);
  ASSERT_TRUE(run_state::record(*db_, {id, "t", std::nullopt, "degraded"}));
  EXPECT_EQ(run_state_block(*db_, id), std::nullopt);  // no report kept

  run_state::RunStateUpdate full{id, "t", 41, "did_the_job", "00", "Quiet night", "Nothing moved.", "connections"};
  ASSERT_TRUE(run_state::record(*db_, full));
  // The record call is given no time, so the stored one is read back to build the expected text.
  const std::string at = run_state::load(*db_, id)->updated_at;
  ASSERT_FALSE(at.empty());
  EXPECT_EQ(run_state_block(*db_, id),
            "<run_state>\nYour previous run (#41), lens connections, at " + at +
                " UTC: did_the_job\nHeadline then: Quiet night\nReport then (K=1, for \"since "
                "last time\" only \u2014 do not repeat it):\nNothing moved.\n</run_state>");
}

// The report is made of "é", two bytes each, so a limit counted in bytes would cut far too early
// and fail here.
TEST_F(SkillRun, TheBlockIsHeldTo3000Characters) {
  const auto id = task("t", "skill_run", kPayload).row.id;
  auto block_with = [&](std::size_t report_chars) {
    std::string report;
    for (std::size_t i = 0; i < report_chars; ++i) report += "\u00e9";
    EXPECT_TRUE(run_state::record(*db_, {id, "t", std::nullopt, "did_the_job", "00", std::nullopt, report}));
    // The dereference relies on an empty report still giving a block; only a missing report gives
    // none.
    return *run_state_block(*db_, id);
  };
  // The frame is everything in the block except the report. A report of 3000 - frame characters
  // thus fills the limit exactly, and one more forces a cut.
  const std::size_t frame = util::utf8_length(block_with(0));
  const std::string whole = block_with(3000 - frame);
  EXPECT_EQ(util::utf8_length(whole), 3000u);
  EXPECT_TRUE(whole.ends_with("\u00e9\n</run_state>"));
  const std::string cut = block_with(3001 - frame);
  // A cut block keeps its first 2986 characters and then gets the line break and closing tag, 13
  // more, so the result is 2999 and the block stays closed.
  EXPECT_EQ(util::utf8_length(cut), 2999u);
  EXPECT_EQ(cut, util::first_chars(cut, 2986) + "\n</run_state>");
  EXPECT_TRUE(cut.starts_with(util::first_chars(whole, 2986)));
}

// Each case pairs an answer with the status, reason, log message and length it must leave. A
// degraded run still logs "ok" with its length; its cause appears only in the reason.
TEST_F(SkillRun, GradingTheAnswer) {
  const std::string r120(120, 'r');
  struct Case {
    std::string answer;
    int status;
    std::string want_status, want_reason, want_message, want_chars;
  };
  // The order of precedence shows in the mixed cases. A failed delivery is reported ahead of
  // unused tools, and an error in the answer outweighs its response, although the response's
  // length is still stored. The 3 among the called tools is left out of the list of names, and a
  // toolsDeclared that is not an array counts as 0. Text that is not JSON is graded as an empty
  // response with status 200, but with 503 it becomes part of the reason and no length is stored.
  const std::vector<Case> cases = {
      {R"({"response":")" + r120 + R"(","delivered":true,"toolsUnused":true,"toolsDeclared":["a","b","c"],"toolsCalled":[]})",
       200, "degraded", "declared 3 tool(s), called nothing at all", "ok (skill_id=7, 120 chars)", "120"},
      {R"({"response":"x","toolsUnused":true,"toolsDeclared":["a","b","c"],"toolsCalled":["a","b",3]})", 200,
       "degraded", "declared 3 tool(s), used none of them (called: a, b)", "ok (skill_id=7, 1 chars)", "1"},
      {R"({"response":"x","toolsUnused":true,"toolsDeclared":"several"})", 200, "degraded",
       "declared 0 tool(s), called nothing at all", "ok (skill_id=7, 1 chars)", "1"},
      {R"({"response":"x","delivered":false,"toolsUnused":true})", 200, "degraded",
       "produced output but delivery failed", "ok (skill_id=7, 1 chars)", "1"},
      {R"({"response":""})", 200, "could_not", "empty response", "ok (skill_id=7, 0 chars)", "0"},
      {"not json", 200, "could_not", "empty response", "ok (skill_id=7, 0 chars)", "0"},
      {R"({"response":"x","error":"skill 7 is retired"})", 200, "could_not", "skill_run: skill 7 is retired",
       "skill_run: skill 7 is retired", "1"},
      {"overloaded", 503, "could_not", "skill_run: gateway 503 Service Unavailable: overloaded",
       "skill_run: gateway 503 Service Unavailable: overloaded", "NULL"},
  };
  for (const auto& c : cases) {
    fire(c.answer, kPayload, c.status);
    EXPECT_EQ(run("status"), c.want_status) << c.answer;
    EXPECT_EQ(run("reason"), c.want_reason) << c.answer;
    EXPECT_EQ(run("output_chars"), c.want_chars) << c.answer;
    EXPECT_TRUE(log_line().ends_with("): " + c.want_message)) << log_line();
  }
}

TEST_F(SkillRun, ToolListsAreCopiedIntoTheMeta) {
  // toolsCalled is an object on purpose: the lists go into the meta as they came, whatever their
  // shape.
  fire(R"({"response":"x","toolsUnused":true,"toolsDeclared":["a"],"toolsCalled":{"odd":1}})");
  const json meta = json::parse(run("meta"));
  EXPECT_EQ(meta["tools_declared"], json::parse(R"(["a"])"));
  EXPECT_EQ(meta["tools_called"], json::parse(R"({"odd":1})"));
  EXPECT_EQ(meta["tools_unused"], true);
}

TEST_F(SkillRun, ABadPayloadSendsNothing) {
  // The scripted "{}" must stay unused, because the payload is refused before any request. The raw
  // payload is still kept in the reason and the meta, so the bad row can be traced.
  fire("{}", R"({"skill_id":"7","conversation_id":"c1"})");
  EXPECT_TRUE(gateway_.requests("/chat/skill-fire").empty());
  const std::string message =
      R"(skill_run: bad payload (need {skill_id, conversation_id}): {"skill_id":"7","conversation_id":"c1"})";
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), message);
  EXPECT_EQ(run("meta"), R"({"skill_run":true,"payload":"{\"skill_id\":\"7\",\"conversation_id\":\"c1\"}"})");
  EXPECT_EQ(run("output_chars"), "NULL");
}

TEST_F(SkillRun, AFailedSendNamesTheAddressOnly) {
  env_.set("ORV_GATEWAY_URL", "http://127.0.0.1:1");
  fire("{}");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "skill_run: POST failed: error sending request for url (http://127.0.0.1:1/chat/skill-fire)");
}

TEST_F(SkillRun, ACouldNotCitationVerdictOverridesDidTheJob) {
  memory_with_chunk();
  // Delivery succeeds and there is text, so only the citation check can lower the grade: a lookup
  // was called, yet the response cites no chunk.
  fire(R"({"response":"Ada likes coffee.","delivered":true,"toolsCalled":["orv-memory__entities_lookup"]})");
  EXPECT_EQ(run("status"), "could_not");
  EXPECT_EQ(run("reason"), "no_sources: the memory lookup was declared or called and nothing was cited");
  const json run_meta = json::parse(run("meta"));
  ASSERT_TRUE(run_meta.contains("citations"));
  EXPECT_EQ(run_meta["citations"]["status"], "could_not");
  // The verdict is found in the run's meta only; the log line's meta goes without it.
  EXPECT_FALSE(json::parse(log_meta()).contains("citations"));
}

// The three runs share one memory.db, and the last needs it removed, so their order matters.
TEST_F(SkillRun, VerdictsOfCitedChunks) {
  memory_with_chunk();
  // All cited chunks live: still did the job, with the verdict kept.
  fire(R"({"response":"Ada likes tea [chunk:live1]"})");
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_EQ(json::parse(run("meta"))["citations"]["resolved"], 1);
  // A run already degraded keeps its grade; the verdict is stored all the same.
  fire(R"({"response":"Ada likes tea [chunk:gone9]","delivered":false})");
  EXPECT_EQ(run("status"), "degraded");
  EXPECT_EQ(run("reason"), "produced output but delivery failed");
  EXPECT_EQ(json::parse(run("meta"))["citations"]["missing"], json::parse(R"(["gone9"])"));
  // No memory.db: no verdict.
  fs::remove(dir_.path() / "memory.db");
  // Cites the same missing chunk as before, so the absent verdict can only come from the absent
  // database.
  fire(R"({"response":"Ada likes tea [chunk:gone9]"})");
  EXPECT_EQ(run("status"), "did_the_job");
  EXPECT_FALSE(json::parse(run("meta")).contains("citations"));
}

}  // namespace
}  // namespace orv::scheduler
