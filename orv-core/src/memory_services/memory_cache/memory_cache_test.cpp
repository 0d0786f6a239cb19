// The prompt cache on a real memory.db: the five-minute boundary, replacing
// stores, read-only and busy connections, and the stored JSON form.
#include "memory_cache/memory_cache.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "db/database.h"
#include "memory/search_result.h"
#include "support/temp_dir.h"
#include "support/sql_fixture.h"

namespace orv::memory_cache {
namespace {

using namespace std::chrono;
using orv::testing::exec;
using orv::testing::one;

// Reads "HH:MM:SS" by fixed positions on one fixed day, so the expiries expected below do not
// depend on the real clock.
Clock::time_point at(std::string_view hms) {
  const int h = std::stoi(std::string(hms.substr(0, 2)));
  const int m = std::stoi(std::string(hms.substr(3, 2)));
  const int s = std::stoi(std::string(hms.substr(6, 2)));
  return sys_days{2026y / March / 14} + hours(h) + minutes(m) + seconds(s);
}

class PromptCache : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running with a null `db_`.
  void SetUp() override {
    auto opened = db::Database::new_memory(path().string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
  }
  std::filesystem::path path() const { return dir_.path() / "memory.db"; }
  // A database error fails the test here, so an expected nullopt cannot pass by way of a failed
  // lookup.
  std::optional<std::string> found(std::string_view key, std::string_view when) {
    auto hit = lookup(*db_, key, at(when));
    EXPECT_TRUE(hit) << hit.error().message();
    return hit ? *hit : std::nullopt;
  }

  // Declared before `db_` and so destroyed after it: the fixture lets go of the database before
  // the directory object ends.
  orv::testing::TempDir dir_;
  db::DatabasePtr db_;
};

// Stored at 12:00:00, the entry expires 300 seconds later at 12:05:00, and the lookups probe the
// last valid second and the first invalid one.
TEST_F(PromptCache, AnEntryLivesFiveMinutesStrictly) {
  ASSERT_EQ(store(*db_, "k", "[1]", at("12:00:00")), StoreOutcome::Written);
  EXPECT_EQ(one(*db_, "SELECT expires_at FROM memory_cache"), "2026-03-14 12:05:00");
  EXPECT_EQ(found("k", "12:00:00"), "[1]");
  EXPECT_EQ(found("k", "12:04:59"), "[1]");
  EXPECT_EQ(found("k", "12:05:00"), std::nullopt);
  EXPECT_EQ(found("other", "12:01:00"), std::nullopt);
  // An expired row is left where it is.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "1");
}

TEST_F(PromptCache, ASecondStoreReplacesListAndExpiry) {
  ASSERT_EQ(store(*db_, "k", "[1]", at("12:00:00")), StoreOutcome::Written);
  // Three minutes later the expiry moves from 12:05:00 to 12:08:00, and the count of 1 below shows
  // that the old row was replaced rather than joined by a second.
  ASSERT_EQ(store(*db_, "k", "[2]", at("12:03:00")), StoreOutcome::Written);
  EXPECT_EQ(
      one(*db_, "SELECT count(*) || ' ' || memories_json || ' ' || expires_at FROM memory_cache"),
      "1 [2] 2026-03-14 12:08:00");
  // This moment lies past the first expiry, so only the renewed one can give a hit.
  EXPECT_EQ(found("k", "12:07:59"), "[2]");

  // Emptying the table takes effect at the next lookup, because no copy is kept in memory.
  exec(*db_, "DELETE FROM memory_cache");
  EXPECT_EQ(found("k", "12:04:00"), std::nullopt);
}

TEST_F(PromptCache, AnExpiryPastTheClockRangeFallsBackToAFixedDate) {
  // store_row takes a connection already held, hence the call inside `with`. Adding 300 seconds to
  // the largest time point would overflow, so the fixed date must appear.
  db_->with(
      [](db::Connection& c) { ASSERT_TRUE(store_row(c, "k", "[]", Clock::time_point::max())); });
  EXPECT_EQ(one(*db_, "SELECT expires_at FROM memory_cache"), "2099-01-01 00:00:00");
}

TEST_F(PromptCache, ReadOnlyConnectionAnswersNotWritten) {
  // The row is written first through the writable connection, so the test can show that the
  // read-only store leaves it alone.
  ASSERT_EQ(store(*db_, "k", "[1]", at("12:00:00")), StoreOutcome::Written);
  auto reader = db::Database::new_memory_readonly(path().string());
  ASSERT_TRUE(reader) << reader.error().message();
  ::testing::internal::CaptureStderr();
  auto outcome = store(**reader, "k", "[2]", at("12:01:00"));
  // Being read-only is not being busy, so no skip line may be printed.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(*outcome, StoreOutcome::NotWritten);
  // A replacement at 12:01:00 would have left "[2]" with an expiry of 12:06:00.
  EXPECT_EQ(one(*db_, "SELECT memories_json || ' ' || expires_at FROM memory_cache"),
            "[1] 2026-03-14 12:05:00");
  // A read-only connection still answers lookups.
  auto hit = lookup(**reader, "k", at("12:01:00"));
  ASSERT_TRUE(hit) << hit.error().message();
  EXPECT_EQ(*hit, std::optional<std::string>("[1]"));
}

// A second thread takes the connection and parks inside `with` until released, so the store meets
// a held connection every time and not by chance of timing.
TEST_F(PromptCache, ABusyWriterSkipsWithoutWaitingOrWriting) {
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  bool release = false;
  std::thread holder([&] {
    db_->with([&](db::Connection&) {
      std::unique_lock lock(mu);
      holding = true;
      cv.notify_all();
      // Waiting gives up `mu` but not the connection, which stays held until the callback returns.
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    std::unique_lock lock(mu);
    // The store may start only after this, since `holding` is set from inside the connection's
    // callback.
    cv.wait(lock, [&] { return holding; });
  }
  ::testing::internal::CaptureStderr();
  auto outcome = store(*db_, "k", "[1]", at("12:00:00"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Joined before the ASSERT below, which can leave the test early: destroying a joinable
  // std::thread ends the process. The holder also uses locals of this function by reference.
  holder.join();

  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, StoreOutcome::SkippedBusy);
  EXPECT_EQ(
      err, "[memory_cache] store skipped — writer busy (search result returned without waiting)\n");
  // Counted after the holder has let go, so the zero shows that the skipped store was not carried
  // out later.
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_cache"), "0");
}

// With the table gone, both calls must hand back SQLite's message; the store may not pass the
// failure off as a skipped or read-only write.
TEST_F(PromptCache, DatabaseErrorsComeBack) {
  exec(*db_, "DROP TABLE memory_cache");
  auto hit = lookup(*db_, "k", at("12:00:00"));
  ASSERT_FALSE(hit);
  EXPECT_EQ(hit.error().message(), "no such table: memory_cache");
  auto outcome = store(*db_, "k", "[1]", at("12:00:00"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "no such table: memory_cache");
}

// One record has its optional fields unset and the other has source_ref and rerank set, so a
// single list shows which keys vanish when absent and which stay as null.
TEST(PromptCacheJson, AbsentOptionalKeysAreLeftOutOrNull) {
  memory::SearchResult bare;
  bare.chunk_id = "c1";
  bare.path = "memory/a.md";
  bare.text = "tea";
  bare.score = 0.5;
  memory::SearchResult full = bare;
  full.chunk_id = "c2";
  // JSON has no infinity, so the library writes this score as null.
  full.score = std::numeric_limits<double>::infinity();
  full.source_ref = "doc:1";
  memory::ScoreBreakdown parts;
  parts.final_score = 0.25;
  // Only rerank is set, so key_hit must be missing from the expected breakdown while the unset
  // cosine stays as null.
  parts.rerank = "llm";
  full.score_breakdown = parts;

  const std::vector<memory::SearchResult> list = {bare, full};
  EXPECT_EQ(
      results_json(list),
      R"([{"chunk_id":"c1","path":"memory/a.md","text":"tea","score":0.5,"raw_vector_sim":null,)"
      R"("reranked":false,"score_breakdown":null,"chunk_tag":null,"chunk_scope":null,"scope_label":null,)"
      R"("chunk_project":null,"created_at":null,"pinned":false,"principal_id":null},)"
      R"({"chunk_id":"c2","path":"memory/a.md","text":"tea","score":null,"raw_vector_sim":null,)"
      R"("reranked":false,"score_breakdown":{"cosine":null,"rrf_base":0.0,"recency":0.0,"category":0.0,)"
      R"("signal_bonus":0.0,"reranker_logit":null,"scope_boost":0.0,"tag_bias":0.0,"pin_boost":0.0,)"
      R"("trust_mult":1.0,"dup_mult":1.0,"importance_mult":1.0,"use_mult":1.0,"age_mult":1.0,)"
      R"("superseded_mult":1.0,"final_score":0.25,"rerank":"llm"},"chunk_tag":null,"chunk_scope":null,)"
      R"("scope_label":null,"chunk_project":null,"created_at":null,"pinned":false,"principal_id":null,)"
      R"("source_ref":"doc:1"}])");
  // An empty list is still an array, which a later lookup can read back as zero results.
  EXPECT_EQ(results_json({}), "[]");
}

}  // namespace
}  // namespace orv::memory_cache
