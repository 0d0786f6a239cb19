#include "memory/contradiction_judge.h"

#include <gtest/gtest.h>

#include "config/memory_config.h"
#include "db/database.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "util/json_instances.h"

namespace orv::memory::contradictions {
namespace {

using orv::testing::anthropic_text;
using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// memory.db with two chunks per pair and the stand-in as the judge. Each
// pair i has the chunks "imp<i>" and "nat<i>".
class JudgeTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // This cached prompt is a probe: cache_rows gives "0" once a supersession has cleared the
    // cache and "1" while nothing was hidden.
    exec(*db_, "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  }

  // The values are pasted into the SQL text unescaped, so ids and texts given here must not
  // contain a single quote. A missing created_at is written as NULL.
  void chunk(const std::string& id, const std::string& text, std::optional<std::string> created_at,
             bool pinned = false, const std::string& scope = "web") {
    exec(*db_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, created_at, "
               "pinned) VALUES ('" +
                   id + "', 'MEMORY.md', 1, 1, '" + text + "', 'h', 'm', '" + scope + "', " +
                   (created_at ? "'" + *created_at + "'" : std::string("NULL")) + ", " + (pinned ? "1" : "0") +
                   ")");
  }

  // A queued candidate of two existing chunks.
  void pair(int id, const std::string& import_time, const std::string& native_time,
            const std::string& import_text = "The vendor is Acme Corp",
            const std::string& native_text = "The vendor is Globex Ltd") {
    const std::string n = std::to_string(id);
    // The import chunk always gets the import scope, while the native chunk keeps the default
    // scope "web". The prompt does not show "web", because the queued row carries its own scopes.
    chunk("imp" + n, import_text, import_time, false, "import:chatgpt");
    chunk("nat" + n, native_text, native_time);
    queue_row(id, "imp" + n, "nat" + n, import_text, native_text);
  }

  // Writes the queue row directly, so its chunks need not exist. The default slot ends in "(auto)"
  // and the judge's fallback in "(judged)", which lets a test see whether the slot was kept or
  // replaced. The native scope is NULL and appears in the prompt as "from memory".
  void queue_row(int id, const std::string& import_chunk, const std::string& native_chunk,
                 const std::string& import_text, const std::string& native_text,
                 const std::string& slot = "value mismatch (auto)") {
    exec(*db_, "INSERT INTO memory_contradictions (id, import_chunk_id, native_chunk_id, slot, import_value, "
               "native_value, import_text, native_text, import_scope, native_scope, cosine, status) VALUES (" +
                   std::to_string(id) + ", '" + import_chunk + "', '" + native_chunk + "', '" + slot +
                   "', 'Acme Corp', 'Globex Ltd', '" + import_text + "', '" + native_text +
                   "', 'import:chatgpt', NULL, 0.93, 'candidate')");
  }

  // Takes raw SQL expressions, so a test can join several columns with bars and compare them as
  // one string.
  std::string row(int id, const std::string& columns) {
    return one(*db_, "SELECT " + columns + " FROM memory_contradictions WHERE id = " + std::to_string(id));
  }
  // Gives "1|replaced" for a chunk hidden by a supersession and "0|-" for one that is still valid.
  std::string chunk_state(const std::string& id) {
    return one(*db_, "SELECT COALESCE(invalid_at IS NOT NULL, 0) || '|' || COALESCE(invalid_class, '-') FROM "
                     "memory_chunks WHERE id = '" + id + "'");
  }
  // Lists the hidden members only, each as the chunk, its successor and the reason, for example
  // "imp1>nat1:" followed by the reason. An empty list means that no supersession was stored.
  std::vector<std::string> groups() {
    return texts(*db_,
                 "SELECT chunk_id || '>' || COALESCE(superseded_by, '-') || ':' || reason FROM memory_fact_groups "
                 "WHERE is_canonical = 0 ORDER BY chunk_id");
  }

  Result<ContradictionReport> judge(std::uint64_t limit = 40) { return judge_candidates(*db_, config_, limit); }
  std::string cache_rows() { return one(*db_, "SELECT COUNT(*) FROM memory_cache"); }

  orv::testing::EnvGuard env_;
  orv::testing::LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

// The arguments are six plain numbers in the order loaded, judged, found, superseded, filtered,
// errors, so swapping two of them would compile unnoticed.
ContradictionReport counts(std::uint64_t loaded, std::uint64_t judged, std::uint64_t found, std::uint64_t superseded,
                           std::uint64_t filtered, std::uint64_t errors) {
  ContradictionReport r;
  r.candidate_pairs = loaded;
  r.judged = judged;
  r.contradictions_found = found;
  r.superseded = superseded;
  r.filtered = filtered;
  r.judge_errors = errors;
  return r;
}

TEST_F(JudgeTest, NoiseLabelsTakeTheFirstTestThatMatches) {
  chunk("scan:/docs/a.md", "a scanned page", "2024-01-01 00:00:00");
  chunk("plain", "a plain fact", "2024-01-01 00:00:00");
  struct Case {
    std::string import_id, import_text, native_id, native_text;
    std::optional<std::string_view> want;
  };
  // The first case also has a scanned chunk on the native side, yet "ephemeral" wins because that
  // test comes first, and in the third "fixture" wins over the scan in the same way. The second
  // case shows that the native text is tested too. In the last one the chunk "missing" does not
  // exist, which is no reason to call the pair noise.
  const Case cases[] = {
      {"plain", "[RUN] step 3", "scan:/docs/a.md", "BOARDTURNOK", "ephemeral"},
      {"plain", "a plain fact", "plain", "## Run log", "ephemeral"},
      {"plain", "MARK123 x", "scan:/docs/a.md", "a scanned page", "fixture"},
      {"plain", "a plain fact", "scan:/docs/a.md", "a scanned page", "scan_doc"},
      {"plain", "a plain fact", "missing", "another fact", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_noise_label(*db_, c.import_id, c.import_text, c.native_id, c.native_text), c.want)
        << c.import_text << " / " << c.native_text;
  }
}

TEST_F(JudgeTest, NoiseIsDismissedWithoutACall) {
  // Only the import text carries the run marker, and that is enough. No reply is queued, so the
  // empty request list below proves that the pair was settled without the judge.
  pair(1, "2024-01-01 00:00:00", "2024-02-01 00:00:00", "[RUN] vendor is Acme", "The vendor is Globex");
  auto report = judge();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, counts(1, 0, 0, 0, 1, 0));
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(row(1, "status || '|' || (resolved_at IS NOT NULL) || '|' || slot"), "no_conflict|1|value mismatch (auto)");
}

TEST_F(JudgeTest, SupersessionWithDistinctTimesHidesTheOlderChunk) {
  // The newer side wins whichever side it is on.
  pair(1, "2024-01-05 10:00:00", "2024-03-01 09:30:00");
  // Here the import side is the newer one, June against February, so nat2 is hidden behind imp2.
  // In pair 1 it is the other way round.
  pair(2, "2024-06-01 00:00:00", "2024-02-01 00:00:00");
  for (int i = 0; i < 2; ++i) {
    standin_.queue(anthropic_text(
        R"({"contradiction": true, "slot": " vendor ", "import_value": "Acme", "native_value": "", "kind": " Supersession"})"));
  }
  auto report = judge();
  ASSERT_TRUE(report) << report.error().message();
  // Both answers say contradiction as well, but a stored supersession counts only as superseded,
  // so contradictions found stays 0.
  EXPECT_EQ(*report, counts(2, 2, 0, 2, 0, 0));

  // The slot arrives as " vendor " and is stored trimmed. The native value in the answer is empty,
  // so the row keeps its "Globex Ltd".
  EXPECT_EQ(row(1, "status || '|' || slot || '|' || import_value || '|' || native_value || '|' || (resolved_at IS NOT NULL)"),
            "superseded|vendor|Acme|Globex Ltd|1");
  EXPECT_EQ(row(2, "status"), "superseded");
  EXPECT_EQ(groups(), (std::vector<std::string>{"imp1>nat1:conflict judge: superseded by newer",
                                                "nat2>imp2:conflict judge: superseded by newer"}));
  EXPECT_EQ(chunk_state("imp1"), "1|replaced");
  EXPECT_EQ(chunk_state("nat1"), "0|-");
  EXPECT_EQ(chunk_state("nat2"), "1|replaced");
  EXPECT_EQ(cache_rows(), "0");

  // The judge was asked with the fixed system text and the pair's lines.
  const auto sent = standin_.requests();
  // Candidates are judged in ascending id, so the first request belongs to pair 1.
  ASSERT_EQ(sent.size(), 2u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["system"], std::string(judge_system_prompt()));
  EXPECT_EQ(body["messages"][0]["content"],
            "Statement A (from import:chatgpt, recorded 2024-01-05 10:00:00):\nThe vendor is Acme Corp\n\n"
            "Statement B (from memory, recorded 2024-03-01 09:30:00):\nThe vendor is Globex Ltd");
}

TEST_F(JudgeTest, SupersessionWithoutTwoDistinctTimesOrWithAPinnedOlderChunkIsOpen) {
  pair(1, "2024-01-05 10:00:00", "2024-01-05 10:00:00");  // same second
  pair(2, "2024-01-05 10:00:00", "2024-03-01 09:30:00");
  // With the chunk gone the join yields no time for the import side. The pair is still judged, and
  // its prompt says that the recording date is unknown.
  exec(*db_, "DELETE FROM memory_chunks WHERE id = 'imp2'");  // no recorded time
  pair(3, "2024-01-05 10:00:00", "2024-03-01 09:30:00");
  exec(*db_, "UPDATE memory_chunks SET pinned = 1 WHERE id = 'imp3'");  // the older side is pinned
  // All three answers claim a supersession, so the differences in the rows alone decide that none
  // is carried out.
  for (int i = 0; i < 3; ++i)
    standin_.queue(anthropic_text(R"({"contradiction": true, "slot": "vendor", "kind": "supersession"})"));

  auto report = judge();
  ASSERT_TRUE(report) << report.error().message();
  // Each refused supersession falls back to its contradiction flag, which gives three found and
  // none superseded.
  EXPECT_EQ(*report, counts(3, 3, 3, 0, 0, 0));
  for (int id : {1, 2, 3}) EXPECT_EQ(row(id, "status || '|' || (resolved_at IS NULL)"), "open|1") << id;
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(chunk_state("imp3"), "0|-");
  // Nothing was hidden, so the cached prompt must survive the run.
  EXPECT_EQ(cache_rows(), "1");
  EXPECT_NE(standin_.requests()[1].body.find("recording date unknown"), std::string::npos);
}

TEST_F(JudgeTest, SlotAndValuesComeFromTheVerdictOrStay) {
  pair(1, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  pair(2, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  pair(3, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  // A blank slot on a confirmed contradiction becomes the judged slot, while the import value is
  // stored trimmed.
  standin_.queue(anthropic_text(R"({"contradiction": true, "slot": "   ", "import_value": " Acme Inc "})"));
  // An empty slot on a pair without conflict keeps the queued slot, because the fallback applies
  // to "open" rows only.
  standin_.queue(anthropic_text(R"({"contradiction": false, "slot": ""})"));
  // A verdict without conflict still updates the slot and the values it names, so the row ends
  // with "supplier" and "Globex".
  standin_.queue(anthropic_text(R"({"contradiction": false, "slot": " supplier", "native_value": "Globex"})"));

  auto report = judge();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, counts(3, 3, 1, 0, 0, 0));
  const std::string cols = "status || '|' || slot || '|' || import_value || '|' || native_value || '|' || "
                           "(resolved_at IS NOT NULL)";
  EXPECT_EQ(row(1, cols), "open|value mismatch (judged)|Acme Inc|Globex Ltd|0");
  EXPECT_EQ(row(2, cols), "no_conflict|value mismatch (auto)|Acme Corp|Globex Ltd|1");
  EXPECT_EQ(row(3, cols), "no_conflict|supplier|Acme Corp|Globex|1");
}

TEST_F(JudgeTest, FailedCallsAndUnreadableAnswersLeaveTheCandidateQueued) {
  pair(3, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  pair(4, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  pair(5, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  // The replies go to candidates 3, 4 and 5 in this order: a refused call, an answer whose
  // contradiction is a string instead of a boolean, and a valid answer inside a code fence, which
  // is accepted.
  standin_.queue(orv::testing::status_reply(400, R"({"error":{"message":"bad request"}})"));
  standin_.queue(anthropic_text(R"(I think {"contradiction": "true"})"));
  standin_.queue(anthropic_text(R"(```json
{"contradiction": false}
```)"));

  ::testing::internal::CaptureStderr();
  auto report = judge();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << report.error().message();
  // All three candidates count as judged, and the two failures appear again as errors. The run
  // itself succeeds, because a judge failure does not end it.
  EXPECT_EQ(*report, counts(3, 3, 0, 0, 0, 2));
  EXPECT_NE(err.find("[contradictions] judge call failed on candidate #3: "), std::string::npos) << err;
  EXPECT_NE(err.find("[contradictions] unparseable judge output for candidate #4\n"), std::string::npos) << err;
  EXPECT_EQ(row(3, "status"), "candidate");
  EXPECT_EQ(row(4, "status"), "candidate");
  EXPECT_EQ(row(5, "status"), "no_conflict");

  // The queued ones are taken first next time, within the limit.
  standin_.queue(anthropic_text(R"({"contradiction": false})"));
  // Candidates 3 and 4 are still queued. A limit of 1 takes the lower id, settles 3 and leaves 4
  // as the single one counted below.
  report = judge(1);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(*report, counts(1, 1, 0, 0, 0, 0));
  EXPECT_EQ(row(3, "status"), "no_conflict");
  EXPECT_EQ(row(4, "status"), "candidate");
  ASSERT_EQ(count_candidates(*db_).value_or(-1), 1);
}

TEST_F(JudgeTest, AnEmptyQueueOrALimitOfZeroMakesNoCall) {
  auto report = judge();
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, ContradictionReport{});
  pair(1, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  // The queue holds a row this time, so it is the limit alone that keeps the judge from being
  // called.
  report = judge(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, ContradictionReport{});
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(row(1, "status"), "candidate");
}

TEST_F(JudgeTest, LoadsCandidatesOldestFirstWithTheirChunkTimes) {
  // The ids are inserted as 7, 2, 4, so insertion order and id order differ and the result must
  // come back as 2, 7. Row 4 is set to "open" below and must not be loaded at all.
  pair(7, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  pair(2, "2023-05-01 00:00:00", "2023-06-01 00:00:00");
  exec(*db_, "UPDATE memory_chunks SET created_at = NULL WHERE id = 'nat2'");
  exec(*db_, "UPDATE memory_contradictions SET import_scope = NULL WHERE id = 2");
  pair(4, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  exec(*db_, "UPDATE memory_contradictions SET status = 'open', slot = 'x' WHERE id = 4");

  auto loaded = load_candidates(*db_, 40);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_EQ(loaded->size(), 2u);
  // The NULL creation time of nat2 comes back as absent, while NULL scopes come back as empty
  // strings.
  EXPECT_EQ((*loaded)[0], (JudgeCandidate{2, "The vendor is Acme Corp", "The vendor is Globex Ltd", "", "", "imp2",
                                          "nat2", "2023-05-01 00:00:00", std::nullopt}));
  EXPECT_EQ((*loaded)[1].id, 7);
  EXPECT_EQ((*loaded)[1].import_scope, "import:chatgpt");
  EXPECT_EQ(load_candidates(*db_, 1)->size(), 1u);
}

TEST_F(JudgeTest, AVerdictForARowSettledMeanwhileChangesNothing) {
  pair(1, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  // Stands for another run that settled the row between loading and writing.
  exec(*db_, "UPDATE memory_contradictions SET status = 'open' WHERE id = 1");
  auto outcome = write_verdict(*db_, VerdictWrite{.id = 1,
                                                  .import_chunk_id = "imp1",
                                                  .native_chunk_id = "nat1",
                                                  .import_recorded_at = "2024-01-01 00:00:00",
                                                  .native_recorded_at = "2024-02-01 00:00:00",
                                                  .supersession = true,
                                                  .contradiction = true,
                                                  .slot = "vendor"});
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The outcome describes the verdict and not what was stored. It says superseded although the
  // checks below find the row, the groups, the chunk and the cache unchanged.
  EXPECT_EQ(*outcome, (VerdictOutcome{.superseded = true, .confirmed = false}));
  EXPECT_EQ(row(1, "status || '|' || slot"), "open|value mismatch (auto)");
  EXPECT_TRUE(groups().empty());
  EXPECT_EQ(chunk_state("imp1"), "0|-");
  EXPECT_EQ(cache_rows(), "1");
}

TEST_F(JudgeTest, TheSupersessionAndTheRowUpdateCommitTogether) {
  pair(1, "2024-01-01 00:00:00", "2024-02-01 00:00:00");
  const VerdictWrite write{.id = 1,
                           .import_chunk_id = "imp1",
                           .native_chunk_id = "nat1",
                           .import_recorded_at = "2024-01-01 00:00:00",
                           .native_recorded_at = "2024-02-01 00:00:00",
                           .supersession = true,
                           .contradiction = true};

  // A failing row update takes the supersession back with it.
  exec(*db_, "CREATE TRIGGER no_update BEFORE UPDATE ON memory_contradictions BEGIN SELECT RAISE(ABORT, 'row "
             "locked'); END");
  // The trigger fires on the row update, which runs after the supersession was recorded. The valid
  // chunk and the empty group table below therefore show a rollback, not a write that was never
  // tried.
  auto outcome = write_verdict(*db_, write);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().message().find("row locked"), std::string::npos) << outcome.error().message();
  EXPECT_EQ(chunk_state("imp1"), "0|-");
  EXPECT_EQ(one(*db_, "SELECT COUNT(*) FROM memory_fact_groups"), "0");
  // The trigger has to go before the second half, or the row update could fail there too and hide
  // the effect of the other trigger.
  exec(*db_, "DROP TRIGGER no_update");

  // A failing supersession is logged and leaves the row queued, uncounted.
  exec(*db_, "CREATE TRIGGER no_group BEFORE INSERT ON memory_fact_groups BEGIN SELECT RAISE(ABORT, 'no "
             "groups'); END");
  ::testing::internal::CaptureStderr();
  outcome = write_verdict(*db_, write);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(outcome) << outcome.error().message();
  // The call succeeds with both flags false, so judge_candidates would count neither a
  // supersession nor a contradiction for this row.
  EXPECT_EQ(*outcome, VerdictOutcome{});
  EXPECT_TRUE(err.starts_with("[contradictions] supersession write failed for #1: ")) << err;
  EXPECT_NE(err.find("no groups"), std::string::npos) << err;
  EXPECT_EQ(row(1, "status"), "candidate");
  EXPECT_EQ(chunk_state("imp1"), "0|-");
}

}  // namespace
}  // namespace orv::memory::contradictions
