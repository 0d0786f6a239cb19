#include "commitments/one_shot.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/database.h"
#include "records/turn_event_rows.h"
#include "support/gateway_fixture.h"
#include "support/llm_memory_env.h"
#include "support/llm_standin.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "user_time/time_text.h"
#include "commitments/tz_nudge.h"
#include "user_time/user_time.h"
#include "util/advisory_lock.h"

namespace orv::commitments {
namespace {

using testing::chat_text;
using testing::one;
using namespace std::chrono;

// A project folder with the stand-in as the plain completion provider and
// Berlin as the zone. The person's zone is cached for a minute per process,
// so the expected tz_source is whatever the cache gives.
class OneShot : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL", "ORV_PROJECT_PATH",
                             "ORV_MEMORY_EXTRACTOR_FALLBACK", "DEBUG", "ORV_COMMITMENTS_FROM_CODING"})
      env_.set(name, nullptr);
    // Without the structured lane an extraction is one plain completion, so one queued reply
    // serves one message.
    env_.set("ORV_STRUCTURED_MODE", "off");
    env_.set("ORV_TZ", "Europe/Berlin");
    env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
  }
  std::filesystem::path root() const { return dir_.path(); }
  // Asks the same cached zone lookup as the lane, so the expectation holds even when an earlier
  // test in this process filled the cache.
  static std::string tz() { return std::string(tz_source(user_time::user_tz())); }
  // Opens a new handle on each call, so a check reads what a run left in the file and not the
  // state of a shared handle.
  db::DatabasePtr core() {
    auto db = db::Database::new_((root() / "orv-core.db").string());
    EXPECT_TRUE(db) << db.error().chain();
    return *db;
  }
  void message(std::string text) {
    // The counter gives each event its own turn id and content hash, even when two tests' texts
    // are alike.
    records::TurnEventRow e;
    e.turn_id = "turn-" + std::to_string(++n_);
    e.conversation_id = "conv";
    e.at = user_time::stored_text(
        time_point_cast<seconds>(system_clock::now()));
    e.kind = "user/message";
    e.content_hash = "h" + std::to_string(n_);
    e.payload = std::move(text);
    ASSERT_TRUE(core()->write_turn_events(std::span(&e, 1), {}));
  }

  testing::TempDir dir_;
  testing::EnvGuard env_;
  testing::LlmStandin standin_;
  int n_ = 0;
};

TEST_F(OneShot, EachCallOpensItsOwnHandleAndSeesTheCursorMoved) {
  auto first = run_lane_once(root(), 500);
  ASSERT_TRUE(first) << first.error().chain();
  // Nothing has been written yet, so the cursor starts at 0; the message that follows gets id 1,
  // lies past it and is scanned by the second run.
  EXPECT_EQ(first->primed_to, 0);
  EXPECT_EQ(first->tz_source, tz());
  message("I'll send Dana the deck");
  standin_.queue(chat_text(R"({"commitments":[],"closes":[]})"));
  auto second = run_lane_once(root(), 500);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(second->scanned, 1u);
  EXPECT_EQ(one(*core(), "SELECT last_event_id FROM commitment_lane_state"), "1");
}

TEST_F(OneShot, SpeakerIsTheFirstWordOfTheDisplayName) {
  // Must come before the gateway database is created below, since it checks the missing-file case.
  EXPECT_EQ(speaker_name(), std::nullopt);  // no gateway database
  const auto gateway = testing::gateway_db_under(root());
  testing::create_gateway_db(gateway);
  testing::set_gateway_setting(gateway, "user.display_name", "   Alex   Morgan");
  EXPECT_EQ(speaker_name(), "Alex");
  testing::set_gateway_setting(gateway, "user.display_name", "   ");
  EXPECT_EQ(speaker_name(), std::nullopt);

  testing::set_gateway_setting(gateway, "user.display_name", " Alex Morgan");
  // Primes the cursor so that the next message counts as new. No reply is queued for it, and the
  // single request counted below confirms that priming calls no model.
  ASSERT_TRUE(run_lane_once(root(), 500));
  message("I'll send Dana the deck");
  standin_.queue(chat_text(R"({"commitments":[],"closes":[]})"));
  ASSERT_TRUE(run_lane_once(root(), 500));
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("speaker: Alex (first person = Alex)"), std::string::npos);
}

TEST_F(OneShot, UncreatableDatabaseFailsBeforeAnythingElse) {
  // A plain file used as the root cannot contain orv-core.db, so opening the database fails.
  const auto file = dir_.write("plain-file", "x");
  auto r = run_lane_once(file, 500);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "open orv-core.db");
  EXPECT_FALSE(std::filesystem::exists(root() / ".orv"));
}

TEST_F(OneShot, AHeldLockMakesTheRunWaitThenFailReadingNothing) {
  // Primes the cursor at 0 and also creates the .orv folder, which the lock taken directly below
  // needs.
  ASSERT_TRUE(run_lane_once(root(), 500));
  message("I'll send Dana the deck");
  auto held = util::lock_exclusively(root() / ".orv" / "commitments.lock", milliseconds(0));
  ASSERT_TRUE(held);
  const auto start = steady_clock::now();
  auto r = run_lane_once(root(), 500, milliseconds(300));
  // The lower bound proves that the run used its whole 300 ms wait before it gave up.
  EXPECT_GE(steady_clock::now() - start, milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "commitments lane busy: another run holds .orv/commitments.lock");
  EXPECT_TRUE(is_lane_busy(r.error()));
  EXPECT_TRUE(standin_.requests().empty());
  // The cursor is still 0 although a message is waiting, so the refused run did not move past it.
  // The lane lock does not keep others from reading the database.
  EXPECT_EQ(one(*core(), "SELECT last_event_id FROM commitment_lane_state"), "0");

  // The daemon's job skips its cycle quietly while another process runs.
  ::testing::internal::CaptureStderr();
  daemon_cycle_job(root());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  held->release();
}

TEST_F(OneShot, DaemonJobStartedTwiceAtOnceRunsOneCycle) {
  ::testing::internal::CaptureStderr();
  // This first cycle primes the cursor and is logged although it scanned nothing.
  daemon_cycle_job(root());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[commitments] first run — watching from turn_events id 0 onward (no backfill), tz=" +
                tz() + "\n");

  message("I'll send Dana the deck");
  testing::StandinReply slow = chat_text(R"({"commitments":[],"closes":[]})");
  // The delay keeps the first cycle inside its model call long enough for the second job to start
  // and return.
  slow.delay_ms = 800;
  standin_.queue(slow);
  ::testing::internal::CaptureStderr();
  // Waiting for the request to arrive ensures that the first job already holds the running flag.
  // The second job then loses the exchange and returns, leaving one summary and one request.
  std::thread first([&] { daemon_cycle_job(root()); });
  while (standin_.requests().empty()) std::this_thread::sleep_for(milliseconds(5));
  std::thread second([&] { daemon_cycle_job(root()); });
  second.join();
  first.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[commitments] scanned 1 turn(s), 1 candidate(s), 1 call(s), stored 0 (0 armed, 0 "
            "undated, 0 duplicate), 0 close report(s) (0 matched an open loop), 0 error(s), 0 "
            "chased, tz=" + tz() + "\n");
  EXPECT_EQ(standin_.requests().size(), 1u);

  // An idle cycle writes nothing.
  ::testing::internal::CaptureStderr();
  // The cursor is past the only message and the run is no longer a first one, so neither condition
  // for logging holds.
  daemon_cycle_job(root());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(OneShot, AFailingCycleIsLoggedWithItsCauses) {
  const auto file = dir_.write("plain-file", "x");
  ::testing::internal::CaptureStderr();
  daemon_cycle_job(file);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[commitments] cycle failed: open orv-core.db: ")) << log;
  EXPECT_TRUE(log.ends_with("\n"));
  // One newline in all means the chain of causes is joined on a single line, which keeps a failure
  // to one log entry.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(OneShot, KeyProbeWarnsOnceWhenTheModelIsUnknown) {
  // Replaces the provider settings made in SetUp, because the probe concerns an Anthropic model.
  testing::use_llm_standin(env_, standin_, dir_.path());
  standin_.queue(testing::status_reply(404, R"({"type":"error","error":{"type":"not_found_error"}})"));
  ::testing::internal::CaptureStderr();
  extraction_key_probe_job();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.starts_with("[qo daemon] ⚠️ WARN ")) << log;
  EXPECT_NE(log.find("claude-haiku-4-5"), std::string::npos) << log;

  // The job asks the provider again on each call, so a model that is now found gives no warning.
  standin_.queue(testing::status_reply(200, R"({"id":"claude-haiku-4-5"})"));
  ::testing::internal::CaptureStderr();
  extraction_key_probe_job();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace orv::commitments
