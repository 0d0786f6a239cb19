// The self-test run over a real memory.db with the LLM stand-in writing the
// questions and the tiny embedding model scoring the searches; its skips and
// failures; the daemon's step with its stamp; the budget and floor readings.
#include "selftest/selftest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory/janitorial.h"
#include "selftest/regressions.h"
#include "support/keygen_fixture.h"
#include "support/vector_blob.h"
#include "user_time/time_text.h"

namespace orv::mem_health {
namespace {

using orv::testing::chat_text;
using orv::testing::exec;
using orv::testing::texts;
using std::chrono::system_clock;

// The cases pin down where the lower bound and the fallback part ways. "0" and "4" leave nothing
// after the 4 is taken off and are raised to 1, and "6" gives 2, while "-3" counts as no number
// and gives 8, not 1. "12" also gives 8, by subtraction, so it alone could not tell a parsed value
// from the fallback.
TEST(SelftestSettings, KeyRegenBudget) {
  const std::vector<std::pair<std::optional<std::string_view>, std::size_t>> cases = {
      {"0", 1}, {"4", 1}, {"5", 1}, {"6", 2}, {"12", 8}, {"+12", 8}, {"x", 8},
      {"-3", 8}, {"", 8}, {" 12", 8}, {std::nullopt, 8}};
  for (const auto& [setting, want] : cases)
    EXPECT_EQ(key_regen_budget(setting), want) << setting.value_or("(unset)");
}

class SelftestRun : public orv::testing::KeygenFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function. The wrapper ends this one
    // too, so nothing below works on a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(KeygenFixture::SetUp());
    // Null drops whatever the surrounding environment holds, so the results do not depend on the
    // machine. The floor gets its own value further down.
    for (const char* name : {"ORV_SELFTEST_MAX_LLM_CALLS", "ORV_MEMORY_COSINE_FLOOR", "ORV_STACK",
                             "ORV_WORKER_SOCKET_SEARCH", "ORV_MEMORY_TOP_K"})
      env_.set(name, nullptr);
    // With regeneration on, a run that finds stored misses makes an LLM call before the question
    // writer's and would take the reply queued for the latter.
    env_.set("ORV_KEYGEN_ENABLED", "0");  // a test that wants regeneration turns it on
    env_.set("ORV_MEMORY_RERANKER", "0");
    env_.set("ORV_MEMORY_VECTOR_CACHE", "0");
    // The fused scores of so small a store sit near 0.1: a found fact passes.
    env_.set("ORV_MEMORY_COSINE_FLOOR", "0.01");
    // The daemon's step keeps its stamp in this table, and SelftestTask's helpers read and write
    // it directly, so it has to exist before the first step.
    auto core = orv::testing::open_core(core_path());
    exec(*core, "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }

  std::filesystem::path memory_path() const { return dir_.path() / "memory.db"; }
  std::filesystem::path core_path() const { return dir_.path() / "orv-core.db"; }
  std::filesystem::path misses_path() const { return regressions_path(dir_.path()); }

  // A chunk with its vector, so the searches take the hybrid path.
  void note(const std::string& id, const std::string& text, const std::string& tag = "") {
    chunk(id, text, tag, "", "memory/" + id + ".md");
    auto v = memory::embeddings::embed_single(text);
    ASSERT_TRUE(v) << v.error().chain();
    // The id goes into the SQL text as it is, so it must not contain a single quote.
    exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
                   orv::testing::hex_blob(*v) + ", 'all-MiniLM-L6-v2')");
  }
  // The question writer's answer: fact number -> questions.
  void questions(const nlohmann::json& answer) { standin_.queue(chat_text(answer.dump())); }

  // Captures standard error around this one run, so err_ holds just its lines and the next run
  // replaces them.
  Result<SelftestOutcome> run() {
    ::testing::internal::CaptureStderr();
    auto out = run_selftest(*db_, memory_path(), dir_.path(), config_);
    err_ = ::testing::internal::GetCapturedStderr();
    return out;
  }
  // One "pct|questions|recovered|still_failing" text per recorded run, oldest first. The table is
  // looked up beforehand because a run that fails early may not have created it, and selecting
  // from a missing table is an SQL error. No table therefore reads as no rows.
  std::vector<std::string> history() {
    if (texts(*db_, "SELECT name FROM sqlite_master WHERE name = 'memory_health_history'").empty())
      return {};
    return texts(*db_,
                 "SELECT pct || '|' || questions || '|' || recovered || '|' || still_failing "
                 "FROM memory_health_history ORDER BY id");
  }
  std::string err_;
};

TEST_F(SelftestRun, GradesStoresMissesAndRecordsHistory) {
  // Both questions find the fact first; the exact one scores about 0.098,
  // the one-word one about 0.072, so this floor passes only the first.
  env_.set("ORV_MEMORY_COSINE_FLOOR", "0.09");
  note("f1", "the cat sat on the mat", "DECISION");
  // The answer refers to a fact by its number in the prompt, counted from 1, so fact 1 is f1 here.
  questions(nlohmann::json::array(
      {{{"fact", 1}, {"questions", {"the cat sat on the mat", "word"}}}}));
  auto out = run();
  ASSERT_TRUE(out) << out.error().chain() << "\n" << err_;
  EXPECT_FALSE(out->skipped);
  EXPECT_EQ(out->facts, 1u);
  EXPECT_EQ(out->questions, 2u);
  EXPECT_DOUBLE_EQ(out->pass_rate, 0.5) << err_;
  EXPECT_EQ(out->added, 1u);
  EXPECT_EQ(out->recovered, 0u);
  EXPECT_EQ(out->still_failing, 0u);
  EXPECT_NE(err_.find("[selftest] health 50% (2 q, 0 recovered, 0 still failing)\n"),
            std::string::npos)
      << err_;
  // The row stores a percentage where the outcome holds a fraction: 1 pass of 2 questions is
  // pass_rate 0.5 and pct 50.0.
  EXPECT_EQ(history(), (std::vector<std::string>{"50.0|2|0|0"}));

  // The question writer got the fact, numbered, and its instruction.
  const auto [user, system] = sent(0);
  EXPECT_NE(user.find("FACT 1: the cat sat on the mat"), std::string::npos) << user;
  EXPECT_NE(system.find("\"questions\""), std::string::npos) << system;

  // Only the failed question is stored, with the chunk's id and the fact's text as what a search
  // for it should find.
  const auto misses = read_regressions(misses_path());
  ASSERT_EQ(misses.size(), 1u);
  EXPECT_EQ(misses[0].id, "f1");
  EXPECT_EQ(misses[0].expect, (std::vector<std::string>{"the cat sat on the mat"}));
  EXPECT_EQ(misses[0].query, "word");
  // The first 10 characters of an RFC 3339 text are its date, as in "2026-01-01", here in UTC.
  EXPECT_EQ(misses[0].added, user_time::rfc3339_utc_text(system_clock::now()).substr(0, 10));
  EXPECT_FALSE(misses[0].recovered);

  // The next run re-tests the stored miss: still failing, and not stored twice.
  questions(nlohmann::json::array(
      {{{"fact", 1}, {"questions", {"the cat sat on the mat", "word"}}}}));
  out = run();
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->still_failing, 1u);
  EXPECT_EQ(out->recovered, 0u);
  EXPECT_EQ(out->added, 0u);
  EXPECT_EQ(read_regressions(misses_path()).size(), 1u);
  // Re-tested misses stay out of the percentage: it is still 1 of 2 fresh questions, not 1 of 3,
  // and the old miss shows only in the last column.
  EXPECT_EQ(history().back(), "50.0|2|0|1");
}

// Moves the recovered flag in both directions. The first miss asks for f1 in its own words and now
// passes, so false becomes true. The second expects a text that no chunk holds, so its earlier
// true goes back to false.
TEST_F(SelftestRun, StoredMissThatNowPassesIsRecovered) {
  note("f1", "the cat sat on the mat", "DECISION");
  ASSERT_TRUE(write_regressions(
      misses_path(), {Regression{"f1", {"the cat sat on the mat"}, "the cat sat on the mat",
                                 "2026-01-01", false},
                      Regression{"gone", {"no such text anywhere"}, "the dog is good",
                                 "2026-01-01", true}}));
  // This question passes, so the run adds no miss and the file keeps its two entries, in their
  // order.
  questions(nlohmann::json::array({{{"fact", 1}, {"questions", {"the cat sat on the mat"}}}}));
  auto out = run();
  ASSERT_TRUE(out) << out.error().chain() << "\n" << err_;
  EXPECT_EQ(out->recovered, 1u);
  EXPECT_EQ(out->still_failing, 1u);  // passed before, misses now
  const auto misses = read_regressions(misses_path());
  ASSERT_EQ(misses.size(), 2u);
  EXPECT_TRUE(misses[0].recovered);
  EXPECT_FALSE(misses[1].recovered);
  EXPECT_NE(err_.find("(1 q, 1 recovered, 1 still failing)"), std::string::npos) << err_;
}

// One question repeats the stored key word for word and the other only adds "now", so the check
// has to catch close variants as well as equal texts.
TEST_F(SelftestRun, QuestionsNearAStoredKeyAreCircular) {
  note("f1", "the cat sat on the mat", "DECISION");
  exec(*db_,
       "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES "
       "('k1', 'f1', 'question', 'Where does the family cat usually sleep?', X'00000000', 'm')");
  questions(nlohmann::json::array(
      {{{"fact", 1},
        {"questions", {"Where does the family cat usually sleep?", "Where does the family cat usually sleep now?"}}}}));
  auto out = run();
  ASSERT_FALSE(out);
  // With no question left there is nothing to grade. The run fails instead of recording a 0%
  // health, and leaves neither a history row nor a misses file.
  EXPECT_EQ(out.error().chain(), "health: every generated question was circular with the index");
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(std::filesystem::exists(misses_path()));
}

// Tells the two ways of not testing apart: a failure comes back as an error, a skip as a normal
// outcome with a reason. The order matters, since the empty vault has to be tried before note()
// adds the first fact.
TEST_F(SelftestRun, SkipsAndFailures) {
  // Another janitorial pass holds the flag; the run leaves it held.
  memory::janitorial::JANITORIAL_BUSY = true;
  auto busy = run();
  // Cleared ahead of the first ASSERT, which leaves the test when it fails and would keep this
  // process-wide flag set for later tests.
  memory::janitorial::JANITORIAL_BUSY = false;
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().chain(), "janitorial busy — skip selftest");

  auto empty = run();
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_TRUE(empty->skipped);
  EXPECT_EQ(empty->skip_reason, "empty vault");
  EXPECT_EQ(err_, "[selftest] skipped: empty vault\n");
  EXPECT_FALSE(memory::janitorial::JANITORIAL_BUSY);  // cleared on the way out

  note("f1", "the cat sat on the mat", "DECISION");
  standin_.queue(chat_text("I could not think of any questions."));
  auto unparsable = run();
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().chain(), "health: no parseable questions from the LLM");

  // Only the start of the message is compared, because the rest of the chain comes from the failed
  // LLM call.
  standin_.queue(orv::testing::status_reply(500, "{\"error\":\"boom\"}"));
  auto llm_down = run();
  ASSERT_FALSE(llm_down);
  EXPECT_TRUE(llm_down.error().chain().starts_with("health question generation failed: "))
      << llm_down.error().chain();

  // The vault holds a fact by now, so this skip comes from the provider setting and not from an
  // empty store. No reply is queued for it.
  env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "heuristic");
  auto no_provider = run();
  ASSERT_TRUE(no_provider);
  EXPECT_EQ(no_provider->skip_reason, "no LLM provider");
  EXPECT_EQ(err_, "[selftest] skipped: no LLM provider\n");
  // None of the runs above, failed or skipped, recorded health or misses.
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(std::filesystem::exists(misses_path()));
}

TEST_F(SelftestRun, StillFailingFactsGetNewKeysFirst) {
  env_.set("ORV_KEYGEN_ENABLED", nullptr);
  note("f1", "the cat sat on the mat", "DECISION");
  ASSERT_TRUE(write_regressions(
      misses_path(),
      {Regression{"f1", {"the cat sat on the mat"}, "a b c", "2026-01-01", false}}));
  // The regeneration's answer (the structured lane), then the questions.
  standin_.queue(chat_text(nlohmann::json{{"facts", {{{"fact", 1}, {"questions", {"Where did the cat sit down today?"}}}}}}.dump()));
  // The two replies differ in shape, an object with "facts" for the regeneration and a bare array
  // here, so swapping them would break both steps. This question also has to stay far enough from
  // the new key not to be dropped as circular, or the run would fail.
  questions(nlohmann::json::array({{{"fact", 1}, {"questions", {"the cat sat on the mat"}}}}));
  auto out = run();
  ASSERT_TRUE(out) << out.error().chain() << "\n" << err_;
  EXPECT_NE(err_.find("[selftest] regen: 1 key(s) for 1 fact(s)\n"), std::string::npos) << err_;
}

// Adds the daemon's step at a chosen time. The stamp helpers open orv-core.db anew for each call,
// so they see what the step left in the file.
class SelftestTask : public SelftestRun {
 protected:
  void step(system_clock::time_point now) {
    const SelftestContext context{dir_.path(), memory_path(), *db_, config_, 24};
    ::testing::internal::CaptureStderr();
    // The step gets a fixed clock, which makes the age it computes and the stamp it writes exact.
    selftest_task(context, [now] { return now; });
    err_ = ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> stamp() {
    auto core = orv::testing::open_core(core_path());
    return texts(*core, "SELECT value FROM metadata WHERE key = 'selftest_last_run_at'");
  }
  void set_stamp(system_clock::time_point at) {
    auto core = orv::testing::open_core(core_path());
    exec(*core, "INSERT OR REPLACE INTO metadata (key, value) VALUES ('selftest_last_run_at', '" +
                    user_time::rfc3339_utc_text(at) + "')");
  }
  // One reading for the whole test, so the stamps set and the times expected differ by exactly the
  // offsets given.
  const system_clock::time_point now_ = system_clock::now();
};

TEST_F(SelftestTask, RecentStampSkipsAndOnlyFailuresLeaveNoStamp) {
  // 30 minutes is reported as 0h because the age is cut to whole hours.
  set_stamp(now_ - std::chrono::minutes(30));
  step(now_);
  EXPECT_EQ(err_, "[selftest] skip: last run 0h ago (< 24h interval)\n");

  // A stamp in the future lets the test run (the empty vault skips it),
  // and a skipped run stamps.
  set_stamp(now_ + std::chrono::seconds(1));
  step(now_);
  EXPECT_EQ(err_, "[selftest] skipped: empty vault\n");
  // The stamp moved back from one second ahead to now_, which proves that the step replaced it.
  EXPECT_EQ(stamp(), (std::vector<std::string>{user_time::rfc3339_utc_text(now_)}));

  // A failed run writes no stamp, so the next tick runs again.
  set_stamp(now_ - std::chrono::hours(24));
  memory::janitorial::JANITORIAL_BUSY = true;
  // An age of exactly 24 hours is no longer below the interval, so the step goes on to the run and
  // meets the busy flag.
  step(now_);
  memory::janitorial::JANITORIAL_BUSY = false;
  EXPECT_EQ(err_, "[selftest] non-fatal: janitorial busy — skip selftest\n");
  EXPECT_EQ(stamp(), (std::vector<std::string>{user_time::rfc3339_utc_text(now_ - std::chrono::hours(24))}));
}

}  // namespace
}  // namespace orv::mem_health
