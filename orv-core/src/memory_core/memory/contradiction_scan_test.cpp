#include "memory/contradiction_scan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "db/database.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::memory::contradictions {
namespace {

using nlohmann::json;
using orv::testing::anthropic_text;
using orv::testing::hex_blob;
using orv::testing::LlmStandin;
using orv::testing::one;
using orv::testing::texts;

// memory.db with the stand-in as the Anthropic provider and the scan's
// settings at their defaults.
class ContradictionScanTest : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // A null value unsets the variable, so settings in the developer's own environment cannot
    // change the counts expected below.
    for (const char* name : {"DEBUG", "ORV_CONTRADICTIONS_MAX_QUEUE", "ORV_CONTRADICTIONS_NEIGHBORS", "ORV_CONTRADICTIONS_SLOT_K", "ORV_CONTRADICTIONS_SLOT_ALL_BELOW"}) env_.set(name, nullptr);
    orv::testing::use_llm_standin(env_, standin_, dir_.path());
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // The tables must exist before the first scan, because some tests insert queue rows or write a
    // watermark ahead of it.
    ASSERT_TRUE(db_->with([](db::Connection& c) { return ensure_tables(c); }));
  }

  // A chunk whose vector has cosine `cos` with (1, 0).
  void add(const std::string& id, const std::string& scope, const std::string& text, const std::string& created,
           double cos = 1.0) {
    orv::testing::exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, created_at) VALUES ('" +
                                 id + "', '" + id + ".md', '" + text + "', 'h', 'm', '" + scope + "', '" + created +
                                 "')");
    // The vector has length 1, so its dot product with (1, 0) is `cos` itself: 0.8 gives (0.8,
    // 0.6). This holds only against a chunk added with 1.0, which is why each import or document
    // chunk uses that value.
    const std::vector<float> v = {float(cos), float(std::sqrt(1 - cos * cos))};
    orv::testing::exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
                                 hex_blob(v) + ", 'm')");
  }

  Result<ContradictionReport> run(std::uint64_t budget, ChunkClass a = ChunkClass::Import,
                                  ChunkClass b = ChunkClass::Native, bool full = false) {
    // The minimum of 0.6 lies below every cosine used here, so no pair is lost to the threshold.
    return scan(*db_, config_, budget, 0.6, a, b, full);
  }
  // Runs with standard error captured into `err_`.
  ContradictionReport run_ok(std::uint64_t budget, ChunkClass a = ChunkClass::Import,
                             ChunkClass b = ChunkClass::Native, bool full = false) {
    ::testing::internal::CaptureStderr();
    auto r = run(budget, a, b, full);
    // The capture is ended before the expectation, so that a failure message reaches the real
    // standard error.
    err_ = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error().message();
    // After a failed scan an empty report is returned, and the test goes on to its remaining
    // expectations.
    return r ? *r : ContradictionReport{};
  }
  std::vector<std::string> rows() {
    // The last digit is 1 while resolved_at is NULL, and a dash stands for a missing text, as in
    // "i1>n2 no_conflict - - - 1".
    return texts(*db_,
                 "SELECT import_chunk_id || '>' || native_chunk_id || ' ' || status || ' ' || COALESCE(slot, '-') || "
                 "' ' || COALESCE(import_value, '-') || ' ' || COALESCE(native_value, '-') || ' ' || "
                 "(resolved_at IS NULL) FROM memory_contradictions ORDER BY id");
  }
  std::vector<std::string> watermarks() {
    return texts(*db_, "SELECT lane || '=' || scanned_through FROM memory_scan_watermarks ORDER BY lane");
  }
  // The user message of each request the stand-in received.
  std::vector<std::string> prompts() {
    std::vector<std::string> out;
    // The judge's instructions travel in the separate "system" field, so the first message is the
    // pair itself.
    for (const auto& req : standin_.requests()) out.push_back(json::parse(req.body)["messages"][0]["content"]);
    return out;
  }
  void queue_answer(const std::string& text) { standin_.queue(anthropic_text(text)); }

  orv::testing::EnvGuard env_;
  LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
  // Holds the output of the latest run_ok only, as each run overwrites it.
  std::string err_;
};

TEST_F(ContradictionScanTest, JudgesWithinTheBudgetAndRecordsEachVerdict) {
  add("i1", "import:chatgpt", "Our plan costs 10 dollars", "2024-01-01 10:00:00", 1.0);
  add("n1", "web", "Our plan costs 12 dollars", "2024-02-01 10:00:00", 0.9);
  add("n2", "web", "Our plan renews yearly", "2024-02-02 10:00:00", 0.8);
  queue_answer(R"({"contradiction": true, "kind": "supersession", "slot": "plan cost", "import_value": "10",)"
               R"( "native_value": "12"})");
  // The object is wrapped in a sentence and a code fence, and it still has to be read as a
  // verdict.
  queue_answer("Here you go:\n```json\n{\"contradiction\": false, \"slot\": null}\n```");

  // A budget of 5 covers both pairs, so nothing is left over for the queue.
  const auto r = run_ok(5);
  EXPECT_EQ(r.import_chunks, 1u);
  EXPECT_EQ(r.candidate_pairs, 2u);
  EXPECT_EQ(r.judged, 2u);
  EXPECT_EQ(r.contradictions_found, 1u);
  EXPECT_EQ(r.judge_errors, 0u);
  EXPECT_EQ(r.queued_candidates, 0u);
  EXPECT_EQ(r.scanned_from, std::nullopt);
  // The newest date of both sides, here that of n2, even though its pair was no conflict.
  EXPECT_EQ(r.scanned_through, "2024-02-02 10:00:00");
  // A supersession verdict from the scan's own call is an open row; no
  // verdict sets resolved_at.
  EXPECT_EQ(rows(), (std::vector<std::string>{"i1>n1 open plan cost 10 12 1", "i1>n2 no_conflict - - - 1"}));
  EXPECT_EQ(watermarks(), (std::vector<std::string>{"import|native=2024-02-02 10:00:00"}));

  const auto sent = prompts();
  ASSERT_EQ(sent.size(), 2u);
  // Statement A is the import side and B the native side, each with its scope and date. The cosine
  // is not told to the judge.
  EXPECT_EQ(sent[0],
            "Statement A (from import:chatgpt, recorded 2024-01-01 10:00:00):\nOur plan costs 10 dollars\n\n"
            "Statement B (from web, recorded 2024-02-01 10:00:00):\nOur plan costs 12 dollars");
  EXPECT_EQ(json::parse(standin_.requests()[0].body)["system"], std::string(judge_system_prompt()));

  // Pairs in the queue are never judged again; old pairs are not compared.
  const auto again = run_ok(5);
  EXPECT_EQ(again.scanned_from, "2024-02-02 10:00:00");
  // n2 is dated exactly at the watermark and its pair is skipped too, so a chunk must be later
  // than the mark to count as new.
  EXPECT_EQ(again.pairs_skipped_by_watermark, 2u);
  EXPECT_EQ(again.candidate_pairs, 0u);
  // Still the two requests of the first run: the second one asked nothing.
  EXPECT_EQ(standin_.requests().size(), 2u);
}

TEST_F(ContradictionScanTest, ABudgetOfZeroOnlyQueues) {
  add("i1", "import:chatgpt", "Alpha fact", "2024-01-01", 1.0);
  add("n1", "web", "Alpha fact native", "2024-01-02", 0.9);
  add("n2", "web", "Alpha fact other", "2024-01-03", 0.8);
  // A pair already queued is passed over without a count.
  orv::testing::exec(*db_, "INSERT INTO memory_contradictions (import_chunk_id, native_chunk_id, import_text, "
                           "native_text, status) VALUES ('i1', 'n1', 'a', 'b', 'candidate')");
  const auto r = run_ok(0);
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(r.judged, 0u);
  // Zero although i1>n1 was passed over, because known pairs are counted only while there is
  // budget to judge.
  EXPECT_EQ(r.skipped_already_judged, 0u);
  EXPECT_EQ(r.queued_candidates, 1u);
  EXPECT_FALSE(r.queue_capped);
  EXPECT_EQ(rows(), (std::vector<std::string>{"i1>n1 candidate - - - 1", "i1>n2 candidate - - - 1"}));
  // Rounded because the vectors are stored as floats, so the cosine is not exactly 0.8.
  EXPECT_EQ(one(*db_, "SELECT import_scope || '|' || native_scope || '|' || round(cosine, 3) FROM "
                      "memory_contradictions WHERE native_chunk_id = 'n2'"),
            "import:chatgpt|web|0.8");
}

TEST_F(ContradictionScanTest, AFullQueueHoldsTheWatermarkBack) {
  add("i1", "import:chatgpt", "Beta fact", "2024-03-01", 1.0);
  add("n1", "web", "Beta native one", "2024-03-02", 0.9);
  add("n2", "web", "Beta native two", "2024-03-03", 0.8);
  // Older than all the chunks, so no pair is skipped and a mark that wrongly moved would be seen.
  ASSERT_TRUE(write_watermark(*db_, "import|native", "2024-01-01"));
  // These rows name chunks that do not exist and still fill the queue, since the limit counts
  // rows: 3 minus 2 leaves room for one.
  for (const char* id : {"x1", "x2"}) {
    orv::testing::exec(*db_, std::string("INSERT INTO memory_contradictions (import_chunk_id, native_chunk_id, "
                                         "import_text, native_text, status) VALUES ('") +
                                 id + "', 'y', 'a', 'b', 'candidate')");
  }

  // Room for one more: the first pair is queued, the second dropped.
  env_.set("ORV_CONTRADICTIONS_MAX_QUEUE", "3");
  // The pair at 0.9 comes first and takes the last place. The pair at 0.8 finds none and sets
  // queue_capped.
  const auto r = run_ok(0);
  EXPECT_EQ(r.queued_candidates, 1u);
  EXPECT_TRUE(r.queue_capped);
  EXPECT_EQ(r.scanned_from, "2024-01-01");
  EXPECT_EQ(r.scanned_through, "2024-01-01");
  EXPECT_EQ(watermarks(), (std::vector<std::string>{"import|native=2024-01-01"}));

  // The count now equals the limit: nothing is queued.
  const auto full = run_ok(0);
  EXPECT_EQ(full.queued_candidates, 0u);
  // i1>n1 is known by now and passed over. It is the new pair i1>n2 that meets the full queue.
  EXPECT_TRUE(full.queue_capped);
  EXPECT_EQ(full.scanned_through, full.scanned_from);

  // With room again the watermark moves.
  env_.set("ORV_CONTRADICTIONS_MAX_QUEUE", nullptr);
  const auto room = run_ok(0);
  // i1>n2 was offered again only because the mark had stayed at 2024-01-01. Once it is queued,
  // nothing is left behind and the mark may move.
  EXPECT_EQ(room.queued_candidates, 1u);
  EXPECT_FALSE(room.queue_capped);
  EXPECT_EQ(room.scanned_through, "2024-03-03");
  EXPECT_EQ(watermarks(), (std::vector<std::string>{"import|native=2024-03-03"}));
}

TEST_F(ContradictionScanTest, AFailedOrUnreadableJudgementHoldsTheWatermarkBack) {
  add("i1", "import:chatgpt", "Gamma fact", "2024-03-01", 1.0);
  add("n1", "web", "Gamma native one", "2024-03-02", 0.9);
  add("n2", "web", "Gamma native two", "2024-03-03", 0.8);
  ASSERT_TRUE(write_watermark(*db_, "import|native", "2024-01-01"));
  // One reply for each pair: the error goes to i1>n1 and is not retried, so the next reply answers
  // i1>n2.
  standin_.queue(orv::testing::status_reply(500, R"({"error":{"type":"api_error","message":"down"}})"));
  // The flag is the text "true" and not a boolean, which makes the answer unreadable instead of a
  // contradiction.
  queue_answer(R"({"contradiction": "true"})");

  const auto r = run_ok(5);
  EXPECT_EQ(r.judged, 2u);
  EXPECT_EQ(r.judge_errors, 2u);
  // The queue has room, yet a failed pair is not put there as a candidate. Only the held watermark
  // brings it back.
  EXPECT_TRUE(rows().empty()) << "neither pair is recorded or queued";
  EXPECT_FALSE(r.queue_capped);
  EXPECT_EQ(r.scanned_through, "2024-01-01");
  EXPECT_EQ(watermarks(), (std::vector<std::string>{"import|native=2024-01-01"}));
  EXPECT_NE(err_.find("[contradictions] judge call failed: "), std::string::npos) << err_;
  EXPECT_NE(err_.find("[contradictions] unparseable judge output for pair (i1, n2)\n"), std::string::npos) << err_;

  // The next run compares both pairs again.
  queue_answer(R"({"contradiction": false})");
  queue_answer(R"({"contradiction": false})");
  const auto next = run_ok(5);
  // Both pairs qualify again: the mark did not pass them and no stored row marks them as known.
  EXPECT_EQ(next.judged, 2u);
  EXPECT_EQ(next.judge_errors, 0u);
  EXPECT_EQ(next.scanned_through, "2024-03-03");
}

TEST_F(ContradictionScanTest, EachLaneKeepsItsOwnWatermark) {
  add("imp", "import:chatgpt", "Delta imported", "2024-01-05", 1.0);
  add("doc", "doc:body", "Delta document", "2024-04-01", 1.0);
  add("own", "web", "Delta own", "2024-02-01", 0.9);

  // Only doc and own take part, so the mark is the later of 2024-04-01 and 2024-02-01. The
  // imported chunk belongs to neither side.
  const auto docs = run_ok(0, ChunkClass::Document, ChunkClass::FirstParty);
  EXPECT_EQ(docs.import_chunks, 1u);
  EXPECT_EQ(docs.scanned_through, "2024-04-01");
  EXPECT_EQ(watermarks(), (std::vector<std::string>{"document|first_party=2024-04-01"}));

  // The scope "capture:mail" counts as native in the nightly lane and as first party in the
  // document lane, so this one chunk is new to both.
  add("cap", "capture:mail", "Delta captured", "2024-06-01", 0.9);
  const auto nightly = run_ok(0);
  EXPECT_EQ(nightly.scanned_from, std::nullopt) << "the nightly lane's first run";
  EXPECT_EQ(nightly.scanned_through, "2024-06-01");
  EXPECT_EQ(watermarks(),
            (std::vector<std::string>{"document|first_party=2024-04-01", "import|native=2024-06-01"}));

  // The document lane reads its own mark: only its pair of two old chunks is skipped.
  const auto again = run_ok(0, ChunkClass::Document, ChunkClass::FirstParty);
  EXPECT_EQ(again.scanned_from, "2024-04-01");
  EXPECT_EQ(again.pairs_skipped_by_watermark, 1u);
  // The remaining pair is doc with cap: doc is not newer than the mark, but one new chunk is
  // enough.
  EXPECT_EQ(again.candidate_pairs, 1u);

  // A full run ignores the watermark but still moves it.
  ASSERT_TRUE(write_watermark(*db_, "document|first_party", "2024-05-01"));
  const auto full = run_ok(0, ChunkClass::Document, ChunkClass::FirstParty, true);
  EXPECT_EQ(full.scanned_from, std::nullopt);
  EXPECT_EQ(full.pairs_skipped_by_watermark, 0u);
  // Both pairs are already in the queue from earlier runs. Candidate pairs are counted before
  // known ones are passed over.
  EXPECT_EQ(full.candidate_pairs, 2u);
  EXPECT_EQ(full.scanned_through, "2024-06-01");
  EXPECT_EQ(watermarks(),
            (std::vector<std::string>{"document|first_party=2024-06-01", "import|native=2024-06-01"}));
}

TEST_F(ContradictionScanTest, ALaneWithoutDatesWritesNoWatermark) {
  add("i1", "import:chatgpt", "Epsilon", "", 1.0);
  // `add` stores an empty string, which is still a date value to the scan, so it is replaced by
  // NULL.
  orv::testing::exec(*db_, "UPDATE memory_chunks SET created_at = NULL");
  const auto r = run_ok(0);
  EXPECT_EQ(r.import_chunks, 1u);
  EXPECT_EQ(r.scanned_through, std::nullopt);
  // No pair failed and the queue had room, so the missing date alone is what keeps the mark from
  // being written.
  EXPECT_TRUE(watermarks().empty());
}

}  // namespace
}  // namespace orv::memory::contradictions
