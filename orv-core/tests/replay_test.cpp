// `replay` and `replay-arms` through the built binary on a real orv-core.db
// whose turn events are written through the turn-event writer, with every
// model call going to the loopback stand-in: the opt-in gates (a declined
// pass sends nothing), a sampling pass and its verdicts, the receipt, two
// passes at once, the arms listing, its refusals and a comparison run.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "records/turn_event_rows.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

using testing::exec;
using testing::ollama_text;
using testing::one;
using testing::run_orv;
using testing::RunResult;

const std::string kAnswer = "With your notes: " + std::string(200, 'a');

struct Turn {
  std::string id;
  std::string conversation = "telegram:42";
  std::string blob = "- the report is due Friday";
  std::string request{};  // empty: a request that holds the blob
  std::string question = "When is the report due?";
};

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
    // A local provider (billed nothing) on the stand-in.
    dir_.write("memory.toml", "[extraction]\nprovider = \"ollama\"\n\n[extraction.ollama]\nbase_url = \"" +
                                  standin_.base_url() + "\"\n");
  }

  void add(const Turn& t) {
    std::vector<records::TurnEventRow> events;
    auto event = [&](std::string kind, std::optional<std::string> payload) {
      records::TurnEventRow e;
      e.turn_id = t.id;
      e.conversation_id = t.conversation;
      e.seq = static_cast<std::int64_t>(events.size());
      e.at = "2026-03-01 10:00:00";
      e.kind = std::move(kind);
      e.content_hash = "h-" + t.id;
      e.payload = std::move(payload);
      events.push_back(std::move(e));
    };
    event("user/message", t.question);
    event("inject", std::nullopt);
    events.back().lane = "memory";
    events.back().payload_ref = "blob-" + t.id;
    event("request", t.request.empty() ? "You are helpful.\n\n" + t.blob + "\n\n" + t.question : t.request);
    event("assistant/message", kAnswer);
    const records::TurnBlobRow blob{"blob-" + t.id, "inject", 1, t.blob, "2026-03-01 10:00:00"};
    auto written = db_->write_turn_events(events, std::span(&blob, 1));
    ASSERT_TRUE(written) << written.error().message();
  }

  // `n` verdict rows written `age` ago; the k-th row of the test is the
  // turn "<changed><k>-turn" judged "judged <k>".
  void verdicts(int n, const std::string& changed, const std::string& age, int rubric = 2) {
    for (int i = 0; i < n; ++i) {
      const std::string k = std::to_string(rows_++);
      exec(*db_, "INSERT INTO turn_replays (turn_id, ablated_lane, changed, judge, provider, at, rubric) VALUES ('" +
                     changed + k + "-turn', 'memory', '" + changed + "', 'judged " + k + "', 'ollama', datetime('now', '" +
                     age + "'), " + std::to_string(rubric) + ")");
    }
  }

  // Every model call answers "Same." (after `delay_ms`).
  void always_same(int delay_ms = 0) {
    auto reply = ollama_text("Same.");
    reply.sticky = true;
    reply.delay_ms = delay_ms;
    standin_.queue(reply);
  }

  RunResult orv(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"ORV_REPLAY_ENABLED", "1"}}) {
    testing::RunOptions o = testing::in_project(dir_.path());
    o.env.emplace_back("ORV_MEMORY_ROOT", dir_.path().string());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    for (auto& e : env) o.env.push_back(std::move(e));
    return run_orv(args, o);
  }

  std::string arms_folder() const { return (dir_.path() / ".orv" / "replay-arms").string(); }

  testing::TempDir dir_;
  db::DatabasePtr db_;
  testing::LlmStandin standin_;
  int rows_ = 0;
};

constexpr const char* kOptIn = "replay: declined: ORV_REPLAY_ENABLED is not 1 — counterfactual replay is opt-in\n";

TEST_F(Replay, APassIsOptInAndADeclinedPassSendsNothing) {
  add({.id = "t1"});
  for (const char* value : {"", "true", "yes", " 1", "01"}) {
    RunResult r = orv({"replay", "--run"}, {{"ORV_REPLAY_ENABLED", value}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, kOptIn) << value;
  }
  RunResult unset = orv({"replay", "--run"}, {});
  EXPECT_EQ(unset.out, kOptIn);
  RunResult json = orv({"replay", "--run", "--json"}, {});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n  \"eligible\": 0,\n  \"replayed\": 0,\n  \"changed\": 0,\n  \"same\": 0,\n  \"unknown\": 0,\n"
            "  \"skipped_unablatable\": 0,\n  \"calls\": 0,\n  \"provider\": \"ollama\",\n"
            "  \"declined\": \"ORV_REPLAY_ENABLED is not 1 — counterfactual replay is opt-in\"\n}\n");

  // A billed provider needs ORV_REPLAY_HOSTED too; the bound it states is two
  // calls per replay under the default cap, whatever the cap is set to.
  const std::string hosted =
      "replay: declined: `anthropic` is a hosted API and ORV_REPLAY_HOSTED is not 1 — up to 40 calls a day would "
      "be billed to your account; set it to opt in, or point the extractor at a local model\n";
  for (const char* cap : {"20", "50"}) {
    RunResult r = orv({"replay", "--run"}, {{"ORV_REPLAY_ENABLED", "1"},
                                            {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
                                            {"ORV_REPLAY_DAILY_CAP", cap},
                                            {"ORV_REPLAY_HOSTED", "yes"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, hosted);
  }
  // No provider to resolve is "unknown", which is not local.
  RunResult unknown = orv({"replay", "--run"}, {{"ORV_REPLAY_ENABLED", "1"}, {"ORV_MEMORY_EXTRACTION_PROVIDER", "none"}});
  EXPECT_TRUE(unknown.out.starts_with("replay: declined: `unknown` is a hosted API")) << unknown.out;

  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM turn_replays"), "0");
}

TEST_F(Replay, TheDailyCapCountsTodaysRowsOfEveryRubric) {
  add({.id = "t1"});
  verdicts(6, "no", "-1 seconds");
  verdicts(1, "no", "-1 seconds", 1);
  verdicts(3, "no", "-1 days");
  RunResult seven = orv({"replay", "--run"}, {{"ORV_REPLAY_ENABLED", "1"}, {"ORV_REPLAY_DAILY_CAP", " +7 "}});
  ASSERT_EQ(seven.code, 0) << seven.err;
  EXPECT_EQ(seven.out,
            "replay: declined: the daily cap of 7 replays is already used (7 today) — set ORV_REPLAY_DAILY_CAP to "
            "spend more on purpose\n");
  verdicts(13, "no", "-1 seconds");
  for (const char* cap : {"0", "-3", "abc", "", "99999999999999999999"}) {
    RunResult r = orv({"replay", "--run"}, {{"ORV_REPLAY_ENABLED", "1"}, {"ORV_REPLAY_DAILY_CAP", cap}});
    EXPECT_EQ(r.out,
              "replay: declined: the daily cap of 20 replays is already used (20 today) — set ORV_REPLAY_DAILY_CAP "
              "to spend more on purpose\n")
        << cap;
  }
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(Replay, APassJudgesEachTurnWithoutItsMemoryAndStoresOneVerdict) {
  add({.id = "t6-redispatch-fails"});
  add({.id = "t5-judge-fails"});
  add({.id = "t4-wrong-shape"});
  add({.id = "t3-same"});
  add({.id = "t2-changed", .blob = "- the report is due Friday", .request = "Sys\n\n- the report is due Friday\n\n\n"
                                                                            "Q? (- the report is due Friday)"});
  add({.id = "t1-unablatable", .request = "The memory was stored differently here."});
  add({.id = "t0-automated", .conversation = "workbench:7"});
  standin_.queue(ollama_text("Friday, I think"));
  standin_.queue(ollama_text("changed: the deadline"));
  standin_.queue(ollama_text("No date known"));
  standin_.queue(ollama_text("Same."));
  standin_.queue(ollama_text("No date known"));
  standin_.queue(ollama_text("The answers are the same"));
  standin_.queue(ollama_text("No date known"));
  standin_.queue(testing::status_reply(500, "judge down", "/api/generate"));
  standin_.queue(testing::status_reply(500, "model down", "/api/generate"));

  RunResult r = orv({"replay", "--run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "replay: 6 eligible, 4 replayed on ollama (7 calls) — 1 changed, 1 same, 2 unknown, 1 could not be "
            "ablated\n");
  EXPECT_NE(r.err.find("[replay] turn t6-redis: re-dispatch failed: "), std::string::npos) << r.err;

  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 9u);
  const auto prompt = [&](std::size_t i) { return nlohmann::json::parse(requests[i].body)["prompt"].get<std::string>(); };
  // The first occurrence of the memory goes, blank-line runs collapse, and
  // the judge sees the recorded answer beside the new one.
  EXPECT_EQ(prompt(0), "Sys\n\nQ? (- the report is due Friday)");
  EXPECT_NE(prompt(1).find("WITH NOTES:\n" + kAnswer + "\n\nWITHOUT NOTES:\nFriday, I think\n"), std::string::npos);
  EXPECT_EQ(prompt(2), "You are helpful.\n\nWhen is the report due?");

  const auto verdict = [&](const std::string& turn) {
    return one(*db_, "SELECT changed || '|' || judge || '|' || provider || '|' || rubric FROM turn_replays WHERE "
                     "turn_id = '" + turn + "'");
  };
  EXPECT_EQ(verdict("t2-changed"), "yes|the deadline|ollama|2");
  EXPECT_EQ(verdict("t3-same"), "no|Same.|ollama|2");
  EXPECT_EQ(verdict("t4-wrong-shape"),
            "unknown|the judge did not answer in the required shape: The answers are the same|ollama|2");
  EXPECT_TRUE(verdict("t5-judge-fails").starts_with("unknown|the judge could not be reached: ")) << verdict("t5-judge-fails");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM turn_replays"), "4");

  // Judged turns are never candidates again; the failed re-dispatch is.
  standin_.queue(ollama_text("No date known"));
  standin_.queue(ollama_text("SAME"));
  RunResult json = orv({"replay", "--run", "--json", "--limit", "3"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto pass = nlohmann::json::parse(json.out);
  EXPECT_EQ(pass["eligible"], 2);
  EXPECT_EQ(pass["replayed"], 1);
  EXPECT_EQ(pass["same"], 1);
  EXPECT_EQ(pass["skipped_unablatable"], 1);
  EXPECT_EQ(pass["declined"], nullptr);
  EXPECT_EQ(verdict("t6-redispatch-fails"), "no|SAME|ollama|2");

  RunResult none = orv({"replay", "--run", "--limit", "0"});
  EXPECT_EQ(none.out,
            "replay: 0 eligible, 0 replayed on ollama (0 calls) — 0 changed, 0 same, 0 unknown, 0 could not be "
            "ablated\n");
}

TEST_F(Replay, TheLimitIsTheRestOfTheDailyCap) {
  for (int i = 0; i < 8; ++i) add({.id = "turn" + std::to_string(i)});
  verdicts(2, "no", "-1 seconds");
  always_same();
  RunResult r = orv({"replay", "--run", "--limit", "10"}, {{"ORV_REPLAY_ENABLED", "1"}, {"ORV_REPLAY_DAILY_CAP", "5"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "replay: 6 eligible, 3 replayed on ollama (6 calls) — 0 changed, 3 same, 0 unknown, 0 could not be "
            "ablated\n");
}

TEST_F(Replay, TwoPassesAtOnceLeaveOneVerdictPerTurn) {
  for (int i = 0; i < 4; ++i) add({.id = "turn" + std::to_string(i)});
  always_same(40);
  RunResult a, b;
  std::thread first([&] { a = orv({"replay", "--run"}); });
  std::thread second([&] { b = orv({"replay", "--run"}); });
  first.join();
  second.join();
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM turn_replays"), "4");
  EXPECT_EQ(one(*db_, "SELECT count(DISTINCT turn_id) FROM turn_replays"), "4");
}

TEST_F(Replay, TheReceiptCountsRubricTwoRowsOfTheLastSevenDays) {
  verdicts(28, "no", "-1 hours");
  verdicts(1, "unknown", "-1 hours");
  verdicts(4, "yes", "-8 days");
  verdicts(6, "yes", "-1 hours", 1);
  RunResult few = orv({"replay"});
  ASSERT_EQ(few.code, 0) << few.err;
  EXPECT_EQ(few.out,
            "29 replay(s) in 7 days — under 30, so there is no honest number yet\n\n(1 replay(s) the judge could not "
            "call — counted as unknown, never as 'no')\n");
  RunResult few_json = orv({"replay", "--json"});
  EXPECT_EQ(few_json.out,
            "{\n  \"verdict\": \"unknown\",\n  \"line\": \"29 replay(s) in 7 days — under 30, so there is no honest "
            "number yet\",\n  \"changed\": 0,\n  \"total\": 29,\n  \"unknown\": 1,\n  \"examples\": []\n}\n");

  exec(*db_, "DELETE FROM turn_replays WHERE changed = 'unknown'");
  verdicts(12, "yes", "-2 hours");
  const std::string long_judge(150, 'j');
  exec(*db_, "UPDATE turn_replays SET judge = '" + long_judge + "' WHERE id = (SELECT max(id) FROM turn_replays)");
  RunResult ok = orv({"replay"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "your memory changed 12 of 40 answers in the last 7 days\n\nthree of them:\n  yes50-tu  " +
                        std::string(110, 'j') + "\n  yes49-tu  judged 49\n  yes48-tu  judged 48\n");
  const auto json = nlohmann::json::parse(orv({"replay", "--json"}).out);
  EXPECT_EQ(json["verdict"], "ok");
  EXPECT_EQ(json["changed"], 12);
  EXPECT_EQ(json["total"], 40);
  EXPECT_EQ(json["examples"][1], nlohmann::json::array({"yes49-turn", "judged 49"}));
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(Replay, ArmsListingShowsOnlyRealArms) {
  RunResult bare = orv({"replay-arms"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_TRUE(bare.out.starts_with("arms available (from " + arms_folder() + "):\n  none       amnesia\n\norv      "
                                   "read from the turn log per turn (the block that actually shipped)\n"))
      << bare.out;

  testing::TempDir& d = dir_;
  d.write(".orv/replay-arms/README.md", "how to");
  d.write(".orv/replay-arms/Orv.md", "shipped");
  d.write(".orv/replay-arms/none.md", "nothing");
  d.write(".orv/replay-arms/chatgpt.txt", "not an arm");
  d.write(".orv/replay-arms/claude.md", " \n\t\n");
  d.write(".orv/replay-arms/notes.MD", "upper-case extension");
  d.write(".orv/replay-arms/Claude.md", "- likes tea\n");
  d.write(".orv/replay-arms/big.md", "\n\n" + std::string(1500, 'b') + "\n\n");
  RunResult listed = orv({"replay-arms", "--json"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "arms available (from " + arms_folder() +
                            "):\n  none       amnesia\n  Claude     11 chars\n  big        1500 chars\n\n"
                            "orv      read from the turn log per turn (the block that actually shipped)\n\n"
                            "To add the comparison a buyer actually makes, paste the vendor's saved-memory\n"
                            "list into " + arms_folder() + "/chatgpt.md (or claude.md).\n"
                            "A ChatGPT export ZIP will NOT do — it carries conversations only, no memory list.\n\n"
                            "Then: ORV_REPLAY_ENABLED=1 orv-core replay-arms --run --against chatgpt\n");

  for (const char* missing : {"gemini", "claude", "Orv"}) {
    RunResult r = orv({"replay-arms", "--run", "--against", missing});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no arm named `" + std::string(missing) + "` — add " + arms_folder() + "/" + missing + ".md"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Replay, ArmsRefusalsSpendNothing) {
  add({.id = "t1"});
  for (bool json : {false, true}) {
    std::vector<std::string> args{"replay-arms", "--run"};
    if (json) args.push_back("--json");
    RunResult off = orv(args, {});
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(off.out, "declined: ORV_REPLAY_ENABLED is not 1 — this is opt-in\n");
  }
  RunResult hosted = orv({"replay-arms", "--run", "--limit", "5"},
                         {{"ORV_REPLAY_ENABLED", "1"}, {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"}});
  ASSERT_EQ(hosted.code, 0) << hosted.err;
  EXPECT_EQ(hosted.out,
            "declined: `anthropic` is a hosted API and ORV_REPLAY_HOSTED is not 1 — a pair costs FOUR calls per turn "
            "(20 for 5 turns — two answers and a judge run in both orders), billed to your account\n");
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(Replay, ArmsRunJudgesBothOrdersAndReportsThePositionBias) {
  add({.id = "t1"});
  add({.id = "t2"});
  add({.id = "t3-auto", .conversation = "orv-heartbeat-1"});
  // t2 (newest kept): orv wins in both orders; t1: a tie both ways.
  for (const char* reply : {"Friday", "I do not know", "WINNER: A\nWHY: the deadline", "WINNER: B\nWHY: the deadline",
                            "Friday", "Friday", "WINNER: TIE", "WINNER: TIE"})
    standin_.queue(ollama_text(reply));
  RunResult r = orv({"replay-arms", "--run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "2 trial(s) survived judging in both orders — under 20, so there is no honest comparison yet (0 were "
            "inconsistent, 0 unjudgeable)\n\n"
            "position diagnostic: a single judgment picked whichever answer was shown first 50% of the time (half is "
            "clean)\n"
            "  orv: +0 points purely from being shown second\n"
            "  none: +0 points purely from being shown second\n"
            "  (neutralised — a win counts only when it survives the swap)\n");
  const auto requests = standin_.requests();
  ASSERT_EQ(requests.size(), 8u);
  const auto prompt = [&](std::size_t i) { return nlohmann::json::parse(requests[i].body)["prompt"].get<std::string>(); };
  EXPECT_EQ(prompt(0), "You are helpful.\n\n- the report is due Friday\n\nWhen is the report due?");
  EXPECT_EQ(prompt(1), "You are helpful.\n\nWhen is the report due?");
  EXPECT_TRUE(prompt(2).starts_with("A person asked their assistant this:\n\nWhen is the report due?\n\n"));
  EXPECT_NE(prompt(2).find("ANSWER A:\nFriday\n\nANSWER B:\nI do not know\n"), std::string::npos);
  EXPECT_NE(prompt(3).find("ANSWER A:\nI do not know\n\nANSWER B:\nFriday\n"), std::string::npos);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM turn_replays"), "0");  // nothing is stored

  for (const char* reply : {"Friday", "I do not know", "WINNER: A", "WINNER: B"}) standin_.queue(ollama_text(reply));
  // The automated turn counts toward the limit before it is dropped.
  RunResult json = orv({"replay-arms", "--run", "--json", "--limit", "2"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["provider"], "ollama");
  EXPECT_EQ(report["wins"], nlohmann::json({{"orv", 1}}));
  EXPECT_EQ(report["calls"], 4);
  EXPECT_EQ(report["trials"][0]["turn_id"], "t2");
  EXPECT_EQ(report["trials"][0]["right"], "none");
  EXPECT_EQ(report["declined"], nullptr);
}

}  // namespace
}  // namespace orv
