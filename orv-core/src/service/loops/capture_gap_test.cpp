// The capture-gap loop over real files: a migrated orv-core.db, the
// console's gateway.db and memory.db in a temporary project folder.
#include "loops/capture_gap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/database.h"
#include "hosts/host_registry.h"
#include "loops/findings.h"
#include "loops/watches.h"
#include "support/gateway_fixture.h"
#include "support/temp_dir.h"
#include "time_util/time_util.h"

namespace orv::loops::capture_gap {
namespace {

// Each test gets its own folder with three real database files, and the helpers below fill them
// with plain SQL. The functions under test therefore run their own statements against real tables,
// and a test can drop a table to see how a failed read is handled.
class CaptureGapProject : public ::testing::Test {
 protected:
  // The gateway file has to exist before `open_existing` is called, so `make_gateway_db` runs
  // first. Its path is kept beside the handle because the heartbeat and setting helpers take a
  // path, not a handle. An ASSERT that fails in SetUp makes gtest skip the test body, so tests can
  // use the three pointers without checking them.
  void SetUp() override {
    auto core = db::Database::new_((root() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    core_ = *core;
    gateway_path_ = orv::testing::make_gateway_db(root());
    auto gateway = db::Database::open_existing(gateway_path_.string());
    ASSERT_TRUE(gateway) << gateway.error().chain();
    gateway_ = *gateway;
    auto memory = db::Database::new_memory((root() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    memory_ = *memory;
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  // ASSERT_TRUE returns from this function alone, so after a failed statement the calling test is
  // marked as failed but carries on. Callers that must stop have to wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  static void exec(db::Database& db, const std::string& sql) {
    auto done = db.with([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(done) << sql << ": " << done.error().chain();
  }

  // A conversation; `created` is an SQLite time expression.
  void conversation(std::string_view id, std::string_view source, bool deleted = false,
                    std::string_view created = "datetime('now')") {
    // Id and source are pasted between single quotes, so they must not contain one themselves.
    // `created` goes in bare, which lets a caller pass a call such as datetime('now', '-9 days').
    exec(*gateway_, "INSERT INTO gateway_conversations (id, source, deleted_at, created_at) VALUES ('" +
                        std::string(id) + "', '" + std::string(source) + "', " +
                        (deleted ? "datetime('now')" : "NULL") + ", " + std::string(created) + ")");
  }
  // `n` messages of `role`, each `age_s` seconds old.
  void messages(std::string_view conversation_id, std::string_view role, int n,
                std::int64_t age_s = 60) {
    // The age is taken from SQLite's clock at each insert, not from `now_`. Tests that need exact
    // gaps between messages use `message_at` instead, since two inserts here may fall on either
    // side of a second.
    for (int i = 0; i < n; ++i) {
      exec(*gateway_, "INSERT INTO gateway_messages (conversation_id, role, content, created_at) "
                      "VALUES ('" + std::string(conversation_id) + "', '" + std::string(role) +
                          "', 'm', datetime('now', '-" + std::to_string(age_s) + " seconds'))");
    }
  }
  // One message at the Unix instant `at`.
  void message_at(std::string_view conversation_id, std::int64_t at) {
    // The instant is stored as SQLite's UTC text with whole seconds, so a time read back as Unix
    // seconds equals `at` exactly.
    exec(*gateway_, "INSERT INTO gateway_messages (conversation_id, role, content, created_at) "
                    "VALUES ('" + std::string(conversation_id) + "', 'user', 'm', datetime(" +
                        std::to_string(at) + ", 'unixepoch'))");
  }
  void chunk(std::string_view id, std::string_view scope, std::string_view created = "datetime('now')") {
    // The hash is built from the id, so chunks with different ids also have different hashes,
    // while path, text and model are the same for all. Scope and creation time are what the counts
    // depend on.
    exec(*memory_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope, created_at) "
                   "VALUES ('" + std::string(id) + "', 'p', 't', 'h" + std::string(id) + "', 'm', '" +
                       std::string(scope) + "', " + std::string(created) + ")");
  }
  // One row is enough to turn the "mcp" transport signal from No to Yes, whatever the surface. The
  // client id is fixed, so a test calls this once.
  void mcp_client() {
    exec(*core_, "INSERT INTO mcp_clients (client_id, label, token_hash) VALUES ('c1', 'Any', 'th')");
  }

  // Members are destroyed in reverse order of declaration. With `dir_` first, the three database
  // pointers are released before the temporary folder object goes away.
  orv::testing::TempDir dir_;
  std::filesystem::path gateway_path_;
  db::DatabasePtr core_;
  db::DatabasePtr gateway_;
  db::DatabasePtr memory_;
};

// One loop_findings row as stored.
struct StoredFinding {
  std::string state;
  // Empty when the column is NULL. The tests below expect "auto" here once a pass or a tended
  // watch has closed the finding by itself.
  std::optional<std::string> resolution;
  std::string title;
  std::string evidence;
};

// Adds readers for what a pass leaves in orv-core.db, so tests compare stored rows rather than
// trust return values. A typical test writes messages at offsets from `now_`, opens a quiet
// finding, calls `tend_watch` or `run`, and then looks at the watch and the finding.
class CaptureGapPass : public CaptureGapProject {
 protected:
  // Looks up by loop and subject without the bucket, and reads one row. If a subject had rows in
  // several buckets, which one comes back would be undefined, so tests keep to one bucket per
  // subject.
  std::optional<StoredFinding> stored(std::string_view subject) {
    std::optional<StoredFinding> out;
    core_->with([&](db::Connection& c) {
      auto st = c.prepare(
          "SELECT state, resolution, title, evidence_json FROM loop_findings WHERE loop_name = "
          "'capture-gap' AND subject = ?1");
      // Inside the lambda an ASSERT leaves only the lambda. `out` then stays empty and the failure
      // is still recorded against the test.
      ASSERT_TRUE(st) << st.error().chain();
      ASSERT_TRUE(st->bind(1, subject));
      auto row = st->step();
      // A failed step and a missing row both leave `out` empty, so an empty result alone does not
      // tell the two apart.
      if (row && *row)
        out = StoredFinding{st->column_text(0), st->column_optional_text(1), st->column_text(2),
                            st->column_text(3)};
    });
    return out;
  }
  // The idle watch of `source`: state, payload and seconds from now to its
  // deadline.
  struct StoredWatch {
    std::string state;
    std::optional<std::string> payload;
    std::int64_t due_in_s = 0;
  };
  // Finds the row through `watches::watch_id` with the trigger "idle", so it depends on the loop
  // building its id from the same three parts. The deadline is measured against SQLite's clock at
  // the moment of reading, which is why callers allow a few seconds of difference.
  std::optional<StoredWatch> watch(std::string_view source) {
    std::optional<StoredWatch> out;
    core_->with([&](db::Connection& c) {
      auto st = c.prepare(
          "SELECT state, payload_json, CAST(ROUND((julianday(fire_at) - julianday('now')) * "
          "86400) AS INTEGER), loop_name, subject, trigger_kind FROM loop_watches WHERE id = ?1");
      ASSERT_TRUE(st) << st.error().chain();
      ASSERT_TRUE(st->bind(1, watches::watch_id("capture-gap", source, "idle")));
      auto row = st->step();
      if (row && *row) {
        // These checks run on each lookup that finds a row. They make sure that the id leads to a
        // row whose own columns name the same loop, source and trigger.
        EXPECT_EQ(st->column_text(3), "capture-gap");
        EXPECT_EQ(st->column_text(4), source);
        EXPECT_EQ(st->column_text(5), "idle");
        out = StoredWatch{st->column_text(0), st->column_optional_text(1), st->column_int(2)};
      }
    });
    return out;
  }
  // Puts an open quiet finding in place without waiting for a deadline to pass. The subject must
  // end in ":quiet" after the source, since that is the subject `tend_watch` resolves. Call it
  // through ASSERT_NO_FATAL_FAILURE, or a failed insert would let the test go on without its
  // finding.
  void open_quiet(std::string_view source) {
    LoopFinding f{.loop_name = "capture-gap",
                  .subject = std::string(source) + ":quiet",
                  .bucket = "2025-01-01",
                  .severity = "warn",
                  .title = "t",
                  .detail = "d",
                  .evidence_json = R"({"a":1})"};
    auto id = findings::upsert_finding(*core_, f);
    ASSERT_TRUE(id) << id.error().chain();
  }
  // Messages of `conversation_id` at `now` minus each of `ages`.
  void messages_at(std::string_view conversation_id, std::int64_t now,
                   std::initializer_list<std::int64_t> ages) {
    for (std::int64_t age : ages) message_at(conversation_id, now - age);
  }
  // Read once when the fixture object is built, so all offsets in a test share one base. SQLite's
  // own clock runs on meanwhile, hence the tolerance of 3 seconds on deadlines.
  std::int64_t now_ = static_cast<std::int64_t>(time_util::unix_now());
};

// --- display texts ----------------------------------------------------------

TEST(CaptureGapText, FormatGapWalksEveryUnitAndItsBoundaries) {
  // Units are cut off, not rounded: 119 seconds is 1 minute, and 259199, one second short of three
  // days, is "2 days". The switch to the next unit comes late for seconds and hours, so 89 stays
  // in seconds and 172799 reads "47 hours", while 3600 is already "1 hour".
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-5, "0 seconds"},   {0, "0 seconds"},       {1, "1 second"},      {89, "89 seconds"},
      {90, "1 minute"},    {119, "1 minute"},      {120, "2 minutes"},   {3599, "59 minutes"},
      {3600, "1 hour"},    {7200, "2 hours"},      {172799, "47 hours"}, {172800, "2 days"},
      {259199, "2 days"},  {2678400, "31 days"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(format_gap(s), text) << s;
}

TEST(CaptureGapText, SourceLabelsOfKnownHostsAndOthers) {
  // Known names match in lower case only, so "CHATGPT" is passed through instead of becoming
  // "ChatGPT". For other names only the first letter is raised, giving "My tool x". A first byte
  // outside ASCII is left alone, as changing it could break a UTF-8 character, and an empty last
  // segment gives an empty label.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"capture:claude", "Claude"},
      {"capture:gemini", "Gemini"},
      {"capture:cursor", "Cursor"},
      {"capture:chatgpt", "ChatGPT"},
      {"capture:perplexity", "Perplexity"},
      {"capture:claude-code", "Claude Code"},
      {"claude-code", "Claude Code"},
      {"capture:Claude", "Claude"},  // not a known word: left as written
      {"capture:CHATGPT", "CHATGPT"},
      {"capture:my_tool-x", "My tool x"},
      {"a:b:deep_seek", "Deep seek"},
      {"capture:", ""},
      {"capture:éclair", "éclair"},
      {"capture:9lives", "9lives"},
      {"zed", "Zed"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(source_label(name), label) << name;
}

TEST(CaptureGapText, IdlePeriodIsThreeGapsWithinItsFloorAndCeiling) {
  // The result is three times the gap, held between 172800 (2 days) and 2592000 (30 days). 600
  // gives 1800 and is lifted to the floor, 57600 lands exactly on it, 100000 gives 300000
  // unchanged, and 864000 lands exactly on the ceiling.
  EXPECT_EQ(idle_after_secs(600), 172800);
  EXPECT_EQ(idle_after_secs(57600), 172800);
  EXPECT_EQ(idle_after_secs(100000), 300000);
  EXPECT_EQ(idle_after_secs(864000), 2592000);
  EXPECT_EQ(idle_after_secs(1000000), 2592000);
  // Three times this value does not fit in 64 bits, so the ceiling has to be applied without first
  // computing the product.
  EXPECT_EQ(idle_after_secs(INT64_MAX), 2592000);
}

// --- candidates ---------------------------------------------------------------

TEST(CaptureGapCandidates, OneSidedNeedsTenMessagesAndAnImbalanceAboveAFifth) {
  struct Case {
    std::int64_t user, assistant;
    std::optional<std::string> skew;  // as written in the evidence
  };
  // The skew is the difference divided by the larger side: 6 and 4 give 2/6, written 0.33. 10 and
  // 8 give 2/10, which is not above a fifth, so nothing is reported. 9 and 0 is fully one-sided
  // but has fewer than ten messages in total. The direction does not matter, as 15/0 and 0/15
  // show.
  const std::vector<Case> cases = {
      {5, 5, std::nullopt}, {9, 0, std::nullopt}, {6, 4, "0.33"},
      {10, 8, std::nullopt}, {15, 0, "1.0"},      {0, 15, "1.0"},
  };
  for (const Case& c : cases) {
    // Three chunks keep the no-memory finding out of the way, so the result holds a one-sided
    // finding or nothing.
    const CaptureSourceStats row{"capture:chatgpt", c.user, c.assistant, 3};
    const std::vector<LoopFinding> out = candidate_findings({&row, 1}, {}, "2025-03-04");
    if (!c.skew) {
      EXPECT_TRUE(out.empty()) << c.user << "/" << c.assistant;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.user << "/" << c.assistant;
    // The evidence is compared as a whole string, so key order and number format count: keys are
    // in alphabetical order and a full skew is written 1.0, not 1.
    EXPECT_EQ(out[0].evidence_json,
              R"({"assistant_msgs":)" + std::to_string(c.assistant) + R"(,"skew":)" + *c.skew +
                  R"(,"source":"capture:chatgpt","user_msgs":)" + std::to_string(c.user) +
                  R"(,"window_days":7})");
  }
  const CaptureSourceStats six_four{"capture:chatgpt", 6, 4, 3};
  const LoopFinding f = candidate_findings({&six_four, 1}, {}, "2025-03-04").at(0);
  EXPECT_EQ(f.loop_name, "capture-gap");
  EXPECT_EQ(f.subject, "capture:chatgpt:one-sided");
  EXPECT_EQ(f.bucket, "2025-03-04");
  EXPECT_EQ(f.severity, "notice");
  EXPECT_EQ(f.title, "ChatGPT is capturing one side of the conversation more than the other");
  EXPECT_EQ(f.detail,
            "6 of your messages and 4 replies in the last 7 days. A gap this wide usually means "
            "one direction is not reaching the capture, not that you stopped replying.");
}

TEST(CaptureGapCandidates, NoMemoryAndNeverSeenWithTheirTextsAndOrder) {
  // One message is enough for a no-memory finding as long as there are no chunks; the minimum of
  // ten applies to one-sided findings. The row without messages also has no chunks and must give
  // nothing, because nothing was there to learn from.
  const std::vector<CaptureSourceStats> stats = {
      {"capture:my_tool", 1, 0, 0},      // no memory
      {"capture:claude", 12, 0, 4},      // one-sided only
      {"capture:gemini", 0, 0, 0},       // nothing captured
  };
  auto probe = [](std::string host, std::int64_t age, std::int64_t conversations,
                  ConfigSignal signal, std::string status = "stable") {
    return HostProbe{std::move(host), "mcp", std::move(status), conversations, age, signal};
  };
  // Apart from "claude-code", each probe misses one condition: an age of 6 days instead of 7, a
  // conversation already seen, a signal of Unknown or No, or a status other than stable. An
  // Unknown signal must not be treated as set up.
  const std::vector<HostProbe> probes = {
      probe("six", 6, 0, ConfigSignal::Yes),
      probe("claude-code", 7, 0, ConfigSignal::Yes),
      probe("seen", 30, 1, ConfigSignal::Yes),
      probe("unknown", 30, 0, ConfigSignal::Unknown),
      probe("no", 30, 0, ConfigSignal::No),
      probe("planned", 30, 0, ConfigSignal::Yes, "planned"),
  };
  const std::vector<LoopFinding> out = candidate_findings(stats, probes, "b");
  // The one-sided finding comes first although its source is second in the input, so the output
  // does not simply follow the order of the rows. The order matters to `run`, which stops writing
  // at a maximum.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].subject, "capture:claude:one-sided");

  EXPECT_EQ(out[1].subject, "capture:my_tool:no-memory");
  EXPECT_EQ(out[1].severity, "warn");
  EXPECT_EQ(out[1].title, "My tool captured 1 messages this week and produced no memory");
  EXPECT_EQ(out[1].detail,
            "The conversations are being saved but nothing is being learned from them, so they "
            "will not come back when you need them.");
  EXPECT_EQ(out[1].evidence_json,
            R"({"chunks_7d":0,"msgs_7d":1,"scope":"capture:my_tool","source":"capture:my_tool",)"
            R"("window_days":7})");

  EXPECT_EQ(out[2].subject, "claude-code:never-seen");
  EXPECT_EQ(out[2].severity, "notice");
  EXPECT_EQ(out[2].title, "Claude Code is set up but has never captured anything");
  EXPECT_EQ(out[2].detail,
            "It has been configured for 7 days over the mcp transport and no conversation has "
            "ever arrived from it.");
  EXPECT_EQ(out[2].evidence_json,
            R"({"config_signal":true,"evidence_rows":0,"host":"claude-code","install_age_d":7,)"
            R"("transport":"mcp"})");
}

// --- the deadman's quiet finding -------------------------------------------------

TEST(CaptureGapDeadman, QuietFindingFromThePayload) {
  // The source in the payload wins over the one passed as the second argument. The silence is now
  // minus last seen, 260200 - 1000 = 259200 seconds, which the detail words as "3 days" and the
  // evidence keeps as a number.
  const auto f = deadman_finding_at(
      R"({"cadence_p50_s":3600,"last_seen_epoch":1000,"sightings":12,"source":"capture:claude"})",
      "ignored", "2025-03-04", 1000 + 3 * 86400);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->loop_name, "capture-gap");
  EXPECT_EQ(f->subject, "capture:claude:quiet");
  EXPECT_EQ(f->bucket, "2025-03-04");
  EXPECT_EQ(f->severity, "warn");
  EXPECT_EQ(f->title, "Claude has gone quiet");
  EXPECT_EQ(f->detail,
            "Nothing captured for 3 days. It normally goes about 1 hour between messages, so "
            "this is well past its usual gap.");
  EXPECT_EQ(f->evidence_json,
            R"({"cadence_p50_s":3600,"last_seen_epoch":1000,"quiet_for_s":259200,"sightings":12,)"
            R"("source":"capture:claude"})");
}

TEST(CaptureGapDeadman, SourceFallbackAbsentSightingsAndAFutureLastSeen) {
  // A source that is not a string falls back to the argument, and absent sightings become null in
  // the evidence instead of suppressing the finding. Last seen is 1000 seconds ahead of now, and
  // the silence is held at 0 rather than going negative.
  const auto f = deadman_finding_at(R"({"cadence_p50_s":100,"last_seen_epoch":5000,"source":7})",
                                    "capture:cursor", "b", 4000);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->subject, "capture:cursor:quiet");
  EXPECT_EQ(f->title, "Cursor has gone quiet");
  EXPECT_EQ(f->evidence_json,
            R"({"cadence_p50_s":100,"last_seen_epoch":5000,"quiet_for_s":0,"sightings":null,)"
            R"("source":"capture:cursor"})");
}

TEST(CaptureGapDeadman, PayloadsWithoutIntegerNumbersGiveNothing) {
  // Both numbers must be JSON integers that fit in a signed 64-bit value. 1e3 is a whole number
  // but is written as a float, "60" is a string, and the last case is one above the largest such
  // value. All give no finding instead of an error.
  for (std::optional<std::string_view> payload : std::vector<std::optional<std::string_view>>{
           std::nullopt,
           "not json",
           "[1,2]",
           R"({"last_seen_epoch":1})",
           R"({"cadence_p50_s":1.5,"last_seen_epoch":1})",
           R"({"cadence_p50_s":1e3,"last_seen_epoch":1})",
           R"({"cadence_p50_s":"60","last_seen_epoch":1})",
           R"({"cadence_p50_s":60,"last_seen_epoch":9223372036854775808})",
       }) {
    EXPECT_FALSE(deadman_finding_at(payload, "capture:x", "b", 10)) << payload.value_or("<none>");
  }
  // The lowest value tried is still a valid integer, so a finding is expected. Now minus last seen
  // would be 10 + 9223372036854775807, more than 64 signed bits hold, so the silence cannot come
  // from a plain subtraction.
  EXPECT_TRUE(deadman_finding_at(R"({"cadence_p50_s":60,"last_seen_epoch":-9223372036854775807})",
                                 "capture:x", "b", 10));
}

// --- statistics and probes ---------------------------------------------------------

TEST_F(CaptureGapProject, SevenDayStatsPerCaptureSourceWithTheirMemory) {
  conversation("c1", "capture:chatgpt");
  messages("c1", "user", 6);
  messages("c1", "assistant", 4);
  messages("c1", "user", 3, 8 * 86400);  // outside the window
  conversation("c2", "capture:old");
  messages("c2", "user", 2, 8 * 86400);  // only old messages: no row
  conversation("c3", "capture:gone", /*deleted=*/true);
  messages("c3", "user", 2);
  conversation("c4", "gateway");
  messages("c4", "user", 2);
  conversation("c5", "capture:claude");
  messages("c5", "assistant", 1);
  // Two recent chunks count for claude; the third is 8 days old and falls outside the window. The
  // scope "capture:chatgpt-other" must not count for "capture:chatgpt", which shows that scopes
  // are compared whole and not by prefix.
  chunk("k1", "capture:claude");
  chunk("k2", "capture:claude");
  chunk("k3", "capture:claude", "datetime('now', '-8 days')");
  chunk("k4", "capture:chatgpt-other");

  // Sorted here because the rows come in the statement's order, which is no promise to callers.
  std::vector<CaptureSourceStats> stats = capture_source_stats(*gateway_, *memory_);
  std::sort(stats.begin(), stats.end(),
            [](const auto& a, const auto& b) { return a.source < b.source; });
  EXPECT_EQ(stats, (std::vector<CaptureSourceStats>{{"capture:chatgpt", 6, 4, 0},
                                                    {"capture:claude", 0, 1, 2}}));

  // A memory.db without its table: every source counts no memory.
  exec(*memory_, "DROP TABLE memory_chunks");
  // The two failures differ in weight. Without memory figures the sources and their message counts
  // remain, with 0 chunks each; without message counts there is no list of sources to join to, so
  // the result is empty.
  stats = capture_source_stats(*gateway_, *memory_);
  ASSERT_EQ(stats.size(), 2u);
  for (const auto& s : stats) EXPECT_EQ(s.chunks_7d, 0) << s.source;
  // Without the conversations table there are no figures at all.
  exec(*gateway_, "DROP TABLE gateway_conversations");
  EXPECT_TRUE(capture_source_stats(*gateway_, *memory_).empty());
}

TEST_F(CaptureGapProject, MemoryCountsBindOneValuePerScope) {
  chunk("k1", "a");
  chunk("k2", "b");
  chunk("k3", "b");
  const std::vector<std::string> scopes = {"b", "a", "z"};
  auto counts = memory_counts_by_scope(*memory_, scopes);
  ASSERT_TRUE(counts) << counts.error().chain();
  // Counts are matched to scopes by name, not by position in the list. "z" has no chunk and so has
  // no entry at all, which means that a caller must read a missing key as 0.
  EXPECT_EQ(*counts, (std::unordered_map<std::string, std::int64_t>{{"a", 1}, {"b", 2}}));
}

TEST_F(CaptureGapProject, RecentMessageTimesAreTheFiftyNewestOldestFirst) {
  conversation("c1", "capture:claude");
  // The 60 messages are 10 seconds apart, so the 50 newest are those with `i` from 10 to 59. That
  // gives 1700000100 as the first and 1700000590 as the last.
  for (int i = 0; i < 60; ++i) message_at("c1", 1'700'000'000 + i * 10);
  auto times = recent_message_epochs(*gateway_, "capture:claude");
  ASSERT_TRUE(times) << times.error().chain();
  ASSERT_EQ(times->size(), 50u);
  EXPECT_EQ(times->front(), 1'700'000'100);
  EXPECT_EQ(times->back(), 1'700'000'590);
  EXPECT_TRUE(std::is_sorted(times->begin(), times->end()));

  conversation("c2", "capture:bad");
  exec(*gateway_, "INSERT INTO gateway_messages (conversation_id, role, content, created_at) "
                  "VALUES ('c2', 'user', 'm', 'not a time')");
  // One unreadable time fails the whole call rather than being skipped, since a dropped message
  // would join two gaps into one and distort the cadence.
  EXPECT_FALSE(recent_message_epochs(*gateway_, "capture:bad"));
}

TEST_F(CaptureGapProject, TransportSignalsAndWhichHostsAreProbed) {
  // The tables exist but hold nothing relevant yet, so the counts succeed with 0 and the answer is
  // No. Unknown is kept for a count that fails.
  EXPECT_EQ(transport_configured(*gateway_, *core_, "mcp", "x"), ConfigSignal::No);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "extension", "chatgpt.com"), ConfigSignal::No);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "gateway", "telegram"), ConfigSignal::No);
  mcp_client();
  orv::testing::add_site_heartbeat(gateway_path_, "chatgpt.com");
  // Only blanks are stored here, so telegram must stay at No below although the setting has a row.
  // The slack token shows that a setting with text counts for its own channel.
  orv::testing::set_gateway_setting(gateway_path_, "channel_telegram_bot_token", "  ");
  orv::testing::set_gateway_setting(gateway_path_, "channel_slack_token", "abc");
  EXPECT_EQ(transport_configured(*gateway_, *core_, "mcp", "x"), ConfigSignal::Yes);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "extension", "chatgpt.com"),
            ConfigSignal::Yes);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "gateway", "telegram"), ConfigSignal::No);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "gateway", "slack"), ConfigSignal::Yes);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "hook", "x"), ConfigSignal::Unknown);
  EXPECT_EQ(transport_configured(*gateway_, *core_, "none", "x"), ConfigSignal::Unknown);
  // With the heartbeat table gone the count fails, and the same question that gave Yes now gives
  // Unknown. No host in the registry below uses the extension transport, so the probes are not
  // affected.
  exec(*gateway_, "DROP TABLE capture_site_heartbeat");
  EXPECT_EQ(transport_configured(*gateway_, *core_, "extension", "chatgpt.com"),
            ConfigSignal::Unknown);

  // The first conversation matches zed through the host id inside its source, as zed's surface
  // occurs nowhere. The second holds both "cursor" and "cursorish" in its source and must still
  // count once.
  conversation("conv-zed-1", "capture:zed-editor");
  conversation("c2", "web-cursorish");
  auto registry = hosts::parse_registry_text(R"(
[hosts.zed]
transport = "mcp"
surface = "nothing-matches"
status = "stable"
[hosts.cursor]
transport = "hook"
surface = "cursorish"
status = "stable"
[hosts.later]
transport = "mcp"
surface = "later"
status = "planned"
[hosts.never]
transport = "gateway"
surface = "x"
status = "unsupported"
)");
  ASSERT_TRUE(registry) << registry.error().chain();
  const std::vector<HostProbe> probes = host_probes(*core_, *gateway_, *registry, 9);
  // The registry names zed before cursor, but probes come in ascending id order. The planned and
  // unsupported hosts are left out. Zed's Yes comes from the client added earlier in this test,
  // and cursor is Unknown because hooks are not asked.
  EXPECT_EQ(probes, (std::vector<HostProbe>{
                        {"cursor", "hook", "stable", 1, 9, ConfigSignal::Unknown},
                        {"zed", "mcp", "stable", 1, 9, ConfigSignal::Yes},
                    }));
}

TEST_F(CaptureGapProject, GatewayAgeCountsDeletedConversationsToo) {
  auto none = gateway_age_days(*gateway_);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(*none);
  // The extra hour keeps the age clear of the 9-day edge, where a small time difference could tip
  // the whole-day result. The deleted conversation is the older one, so ignoring it would give 0.
  conversation("c1", "capture:x", /*deleted=*/true, "datetime('now', '-9 days', '-1 hour')");
  conversation("c2", "capture:x");
  auto age = gateway_age_days(*gateway_);
  ASSERT_TRUE(age && *age);
  EXPECT_EQ(**age, 9);
}

// --- deadman watches --------------------------------------------------------------

TEST_F(CaptureGapPass, ASourceWithinItsRhythmMovesItsWatchAndClosesItsQuietFinding) {
  conversation("c1", "capture:claude");
  // The gaps are 3600 seconds each, and three of them are below the floor, so the idle period is
  // 172800. The newest message is already 3600 seconds old, which leaves 169200 until the
  // deadline.
  messages_at("c1", now_, {10800, 7200, 3600});
  ASSERT_NO_FATAL_FAILURE(open_quiet("capture:claude"));
  tend_watch(*core_, *gateway_, "capture:claude", now_);
  const auto w = watch("capture:claude");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->state, "armed");
  EXPECT_NEAR(static_cast<double>(w->due_in_s), 172800 - 3600, 3);
  EXPECT_EQ(w->payload, R"({"cadence_p50_s":3600,"last_seen_epoch":)" + std::to_string(now_ - 3600) +
                            R"(,"sightings":3,"source":"capture:claude"})");
  const auto quiet = stored("capture:claude:quiet");
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->state, "resolved");
  EXPECT_EQ(quiet->resolution, "auto");
}

TEST_F(CaptureGapPass, OverdueArmsAtOnceAndThirtyOneDaysRetireTheWatch) {
  const std::int64_t last = now_ - 10;
  conversation("c1", "capture:slow");  // cadence 1000000 s: idle period 2592000 s
  messages_at("c1", last, {2000000, 1000000, 0});
  ASSERT_NO_FATAL_FAILURE(open_quiet("capture:slow"));
  // One second short of 31 days the source is past its idle period of 30 days but not yet given
  // up. The time passed in is far ahead of the real clock, yet the deadline reads as about 0, so
  // the remaining delay is counted from the database's present.
  tend_watch(*core_, *gateway_, "capture:slow", last + 2678399);
  auto w = watch("capture:slow");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->state, "armed");
  EXPECT_NEAR(static_cast<double>(w->due_in_s), 0, 3);
  EXPECT_EQ(stored("capture:slow:quiet")->state, "open");

  // At exactly 31 days, 2678400 seconds, the watch is cancelled and the open quiet finding is
  // closed with it, so a source that is gone for good does not stay on the list.
  tend_watch(*core_, *gateway_, "capture:slow", last + 2678400);
  EXPECT_EQ(watch("capture:slow")->state, "cancelled");
  EXPECT_EQ(stored("capture:slow:quiet")->resolution, "auto");
}

TEST_F(CaptureGapPass, NoTimeLeftArmsDueNowAndLeavesTheQuietFindingOpen) {
  const std::int64_t last = now_ - 10;
  conversation("c1", "capture:mid");  // cadence 60000 s: idle period 180000 s
  messages_at("c1", last, {120000, 60000, 0});
  ASSERT_NO_FATAL_FAILURE(open_quiet("capture:mid"));
  // Exactly at the end of the idle period the time left is 0, which counts as overdue: the watch
  // is due now and the finding stays open. One second earlier, at 179999, there is still time left
  // and the finding is resolved.
  tend_watch(*core_, *gateway_, "capture:mid", last + 180000);
  const auto w = watch("capture:mid");
  ASSERT_TRUE(w);
  EXPECT_NEAR(static_cast<double>(w->due_in_s), 0, 3);
  EXPECT_EQ(stored("capture:mid:quiet")->state, "open");
  tend_watch(*core_, *gateway_, "capture:mid", last + 179999);
  EXPECT_EQ(stored("capture:mid:quiet")->state, "resolved");
}

TEST_F(CaptureGapPass, WithoutACadenceASourceIsLeftAlone) {
  conversation("c1", "capture:two");
  // Two messages give a single gap, which is too few for a cadence, and three at the same instant
  // give gaps of 0. Without a cadence there is no deadline to set, and no ground for closing a
  // finding either, so both are left untouched.
  messages_at("c1", now_, {200, 100});
  conversation("c2", "capture:same");
  messages_at("c2", now_, {100, 100, 100});
  for (const char* source : {"capture:two", "capture:same"}) {
    ASSERT_NO_FATAL_FAILURE(open_quiet(source));
    tend_watch(*core_, *gateway_, source, now_);
    EXPECT_FALSE(watch(source)) << source;
    EXPECT_EQ(stored(std::string(source) + ":quiet")->state, "open") << source;
  }
}

// --- the pass -------------------------------------------------------------------

TEST_F(CaptureGapPass, AMaximumOfZeroWritesNothingYetKeepsEverythingElseGoing) {
  conversation("c1", "capture:claude");
  messages_at("c1", now_, {10800, 7200, 3600});
  ASSERT_NO_FATAL_FAILURE(open_quiet("capture:claude"));
  LoopFinding stale{.loop_name = "capture-gap", .subject = "capture:gone:no-memory",
                    .bucket = "2025-01-01", .severity = "warn", .title = "t",
                    .evidence_json = R"({"a":1})"};
  ASSERT_TRUE(findings::upsert_finding(*core_, stale));

  // The maximum limits new candidate findings and nothing else. The watch is still armed, the
  // quiet finding of a source within its rhythm is resolved, and the stale no-memory finding is
  // closed because no candidate stands behind it any more.
  EXPECT_EQ(run(*core_, *gateway_, *memory_, root(), "2025-03-04", 0), 0u);
  EXPECT_FALSE(stored("capture:claude:no-memory"));
  EXPECT_EQ(watch("capture:claude")->state, "armed");
  EXPECT_EQ(stored("capture:claude:quiet")->state, "resolved");
  EXPECT_EQ(stored("capture:gone:no-memory")->resolution, "auto");

  // Three user messages without a chunk give the no-memory finding, and three are too few for a
  // one-sided one, so 1 is written although 2 are allowed.
  EXPECT_EQ(run(*core_, *gateway_, *memory_, root(), "2025-03-04", 2), 1u);
  const auto written = stored("capture:claude:no-memory");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->state, "open");
  EXPECT_EQ(written->title, "Claude captured 3 messages this week and produced no memory");
  EXPECT_EQ(written->evidence,
            R"({"chunks_7d":0,"msgs_7d":3,"scope":"capture:claude","source":"capture:claude",)"
            R"("window_days":7})");

  // Memory arrives: the candidate is gone and its finding resolved.
  chunk("k1", "capture:claude");
  EXPECT_EQ(run(*core_, *gateway_, *memory_, root(), "2025-03-04", 2), 0u);
  EXPECT_EQ(stored("capture:claude:no-memory")->resolution, "auto");
}

TEST_F(CaptureGapPass, ARejectedCandidateIsPrintedAndDoesNotUseUpTheMaximum) {
  conversation("c1", "capture:a");
  messages("c1", "user", 1);
  conversation("c2", "capture:b");
  messages("c2", "user", 1);
  // The trigger makes the database refuse one subject, so the write of an otherwise valid
  // candidate fails in the middle of a pass.
  exec(*core_, "CREATE TRIGGER refuse_a BEFORE INSERT ON loop_findings "
               "WHEN NEW.subject = 'capture:a:no-memory' BEGIN SELECT RAISE(ABORT, 'refused a'); END");
  ::testing::internal::CaptureStderr();
  const std::uint64_t written = run(*core_, *gateway_, *memory_, root(), "2025-03-04", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // With a maximum of 1, the finding for b can be written only if the refused one was not counted.
  // The message on stderr shows that a was in fact tried and not just passed over.
  EXPECT_EQ(written, 1u);
  EXPECT_NE(err.find("[capture-gap] finding rejected: "), std::string::npos) << err;
  EXPECT_NE(err.find("refused a"), std::string::npos) << err;
  EXPECT_FALSE(stored("capture:a:no-memory"));
  EXPECT_TRUE(stored("capture:b:no-memory"));
}

TEST_F(CaptureGapPass, NeverSeenHostsComeFromHostsTomlAndOpenQuietFindingsAreKept) {
  {
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before `run` reads it.
    std::ofstream(root() / "hosts.toml") << R"(
[hosts.claude-code]
transport = "mcp"
surface = "nowhere"
status = "stable"
)";
  }
  mcp_client();
  // This is the oldest conversation and sets the install age to 7 whole days, the least a
  // never-seen finding needs. Its source does not contain the host id or the surface, so the host
  // still counts no conversations.
  conversation("c0", "other", false, "datetime('now', '-7 days', '-1 hour')");
  conversation("c1", "capture:quiet");
  // The gaps are 100000 seconds, so the idle period is 300000 and a silence of 700000 is overdue,
  // though short of the 31 days that retire a watch. The messages are also older than the
  // seven-day window, so these sources bring no candidates of their own.
  messages_at("c1", now_, {900000, 800000, 700000});  // long silent
  chunk("k1", "capture:quiet");
  ASSERT_NO_FATAL_FAILURE(open_quiet("capture:quiet"));
  conversation("c2", "capture:acked");
  messages_at("c2", now_, {900000, 800000, 700000});
  chunk("k2", "capture:acked");
  ASSERT_NO_FATAL_FAILURE(open_quiet("capture:acked"));
  exec(*core_, "UPDATE loop_findings SET state = 'acknowledged' WHERE subject = 'capture:acked:quiet'");

  EXPECT_EQ(run(*core_, *gateway_, *memory_, root(), "2025-03-04", 2), 1u);
  const auto never = stored("claude-code:never-seen");
  ASSERT_TRUE(never);
  EXPECT_EQ(never->title, "Claude Code is set up but has never captured anything");
  EXPECT_EQ(never->evidence,
            R"({"config_signal":true,"evidence_rows":0,"host":"claude-code","install_age_d":7,)"
            R"("transport":"mcp"})");
  // The closing of findings without a candidate leaves open quiet ones alone, as those belong to
  // the watch. An acknowledged quiet finding does not have that protection and is resolved in the
  // same pass.
  EXPECT_EQ(stored("capture:quiet:quiet")->state, "open");
  EXPECT_EQ(stored("capture:acked:quiet")->resolution, "auto");
  EXPECT_EQ(watch("capture:quiet")->state, "armed");

  // Six days of age: nothing to say about the host.
  exec(*gateway_, "UPDATE gateway_conversations SET created_at = datetime('now', '-6 days', '-1 hour') "
                  "WHERE id = 'c0'");
  // The oldest conversation is now 6 days old, below the limit of 7. The candidate disappears
  // although host, client and signal are unchanged, and the finding written by the first pass is
  // closed.
  EXPECT_EQ(run(*core_, *gateway_, *memory_, root(), "2025-03-04", 2), 0u);
  EXPECT_EQ(stored("claude-code:never-seen")->resolution, "auto");
}

}  // namespace
}  // namespace orv::loops::capture_gap
