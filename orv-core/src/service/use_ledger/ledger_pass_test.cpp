// The use-ledger pass on a real project folder: turn events written through
// the turn-event writer into orv-core.db, facts and keys in memory.db.
#include "use_ledger/ledger_pass.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "memory/keygen.h"
#include "records/turn_event_rows.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::use_ledger {
namespace {

using orv::testing::exec;
using orv::testing::one;
using orv::testing::texts;

// Runs the pass on a temporary project folder and compares the ledger, the state row and the
// returned counts with worked-out values. Small helpers write receipts, replies, facts and keys,
// pass runs the folder version of run_pass, and rows and state read the outcome back as text. Most
// tests call prime first, because the first pass just sets the watermark and ignores what was
// logged before it. They then cover batching, citation, corrections, rewrites, unreadable rows,
// failed writes and the table layout.
constexpr const char* kAt = "2026-03-01 12:00:00";

// The fixture keeps its own handles on both files while each pass opens the same files afresh, so
// a test sees what a pass has committed.
class LedgerPass : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(m) << m.error().chain();
    memory_ = *m;
    auto c = db::Database::new_((dir_.path() / "orv-core.db").string());
    ASSERT_TRUE(c) << c.error().chain();
    core_ = *c;
    ASSERT_TRUE(memory_->with([](db::Connection& c) { return memory::keygen::ensure_key_tables(c); }));
  }

  // Fills in the fields the tests do not care about. The rising seq matters, since the pass takes
  // the reply with the highest seq of a turn.
  void write(records::TurnEventRow e) {
    e.conversation_id = "conv";
    e.seq = ++seq_;
    e.content_hash = "h";
    auto n = core_->write_turn_events(std::span(&e, 1), {});
    ASSERT_TRUE(n) << n.error().chain();
  }
  // An inject receipt of `ids` (a JSON array text) for `turn`.
  void inject(const std::string& turn, const std::string& ids, const char* at = kAt,
              std::optional<std::string> lane = "memory", std::string source = "gateway") {
    records::TurnEventRow e;
    e.turn_id = turn;
    e.at = at;
    e.kind = "inject";
    e.lane = std::move(lane);
    e.source = std::move(source);
    // The ids are pasted in as raw JSON, which lets a test store lists such as [1, 2].
    e.meta = R"({"chunk_ids":)" + ids + "}";
    write(std::move(e));
  }
  void reply(const std::string& turn, const std::string& text) {
    records::TurnEventRow e;
    e.turn_id = turn;
    e.at = kAt;
    e.kind = "assistant/message";
    e.payload = text;
    write(std::move(e));
  }
  // The values go into the SQL text between single quotes, so a fact used here must not contain an
  // apostrophe.
  void fact(const std::string& id, const std::string& text, const char* invalid_at = nullptr) {
    exec(*memory_, fmt::format("INSERT INTO memory_chunks (id, path, text, hash, model, invalid_at) "
                               "VALUES ('{}', 'memory/x.md', '{}', 'h', 'm', {})",
                               id, text, invalid_at ? fmt::format("'{}'", invalid_at) : "NULL"));
  }
  // The counter keeps key ids distinct when a chunk has several keys: the first key written might
  // be k15#1, the next k15#2.
  void key(const std::string& chunk, const std::string& text, const char* kind = "question") {
    exec(*memory_, fmt::format("INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, "
                               "model) VALUES ('{}#{}', '{}', '{}', '{}', x'00', 'm')",
                               chunk, ++keys_, chunk, kind, text));
  }

  PassOutcome pass() {
    auto out = run_pass(dir_.path());
    EXPECT_TRUE(out) << out.error().chain();
    // After a failed pass this returns the variant's first alternative, an empty FirstRun, so
    // counts reports a failure as well.
    return out ? *out : PassOutcome{};
  }
  PassCounts counts() {
    auto out = pass();
    EXPECT_TRUE(std::holds_alternative<PassCounts>(out));
    return std::holds_alternative<PassCounts>(out) ? std::get<PassCounts>(out) : PassCounts{};
  }
  // Starts the ledger at the log's current end.
  void prime() { ASSERT_TRUE(std::holds_alternative<FirstRun>(pass())); }

  // chunk|turn|host|lane|at|injected|cited|corrected|detector, in key order.
  std::vector<std::string> rows() {
    return texts(*memory_,
                 "SELECT chunk_id || '|' || turn_id || '|' || host || '|' || lane || '|' || at || "
                 "'|' || injected || '|' || cited || '|' || corrected || '|' || IFNULL(detector, "
                 "'-') FROM memory_chunk_use ORDER BY chunk_id, turn_id");
  }
  std::string state() {
    return one(*memory_,
               "SELECT last_event_id || '|' || injects_seen || '|' || (last_cycle_at IS NOT NULL) "
               "FROM use_ledger_state");
  }

  orv::testing::TempDir dir_;
  db::DatabasePtr memory_;
  db::DatabasePtr core_;
  std::int64_t seq_ = 0;
  int keys_ = 0;
};

TEST_F(LedgerPass, TheFirstRunOnlyWatchesFromTheLogsEnd) {
  fact("a", "the deploy window is friday after lunch");
  inject("t0", R"(["a"])");
  reply("t0", "the deploy window is friday after lunch, as noted");
  // The reply is the last event, so the watermark covers replies and not just receipts.
  const std::int64_t end = *core_->max_turn_event_id();
  EXPECT_EQ(pass(), PassOutcome(FirstRun{end}));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(state(), fmt::format("{}|0|1", end));
  // The receipt before the watermark is never read; a pass with nothing new
  // leaves the state as it was.
  const std::string stamped = one(*memory_, "SELECT last_cycle_at FROM use_ledger_state");
  // A value no pass would write. If it is still there afterwards, the idle pass has not touched
  // the state row.
  exec(*memory_, "UPDATE use_ledger_state SET last_cycle_at = 'earlier'");
  EXPECT_EQ(counts(), PassCounts{});
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(one(*memory_, "SELECT last_cycle_at FROM use_ledger_state"), "earlier");
  EXPECT_FALSE(stamped.empty());
}

TEST_F(LedgerPass, ABacklogOf501TakesTwoPasses) {
  ASSERT_NO_FATAL_FAILURE(prime());
  fact("a", "x");
  // One receipt more than a pass may read, each for a turn of its own.
  for (int i = 0; i < 501; ++i) inject("t" + std::to_string(i), R"(["a"])");
  const std::int64_t end = *core_->max_turn_event_id();
  // The counts are read, written, cited, corrected and no_reply, in this order; no turn here has a
  // reply.
  EXPECT_EQ(counts(), (PassCounts{500, 500, 0, 0, 500}));
  // The events are all receipts, so the 500th is the one just before the last.
  EXPECT_EQ(state(), fmt::format("{}|500|1", end - 1));
  EXPECT_EQ(counts(), (PassCounts{1, 1, 0, 0, 1}));
  EXPECT_EQ(state(), fmt::format("{}|501|1", end));
  EXPECT_EQ(one(*memory_, "SELECT count(*) FROM memory_chunk_use"), "501");
}

TEST_F(LedgerPass, CitationByKeyOrByTheFirstSixWords) {
  ASSERT_NO_FATAL_FAILURE(prime());
  struct Case {
    const char* id;
    const char* text;
    std::vector<const char*> keys;
    const char* want;  // cited|detector
  };
  // Each case is one chunk, and all are handed out by a single receipt and searched for in the
  // same reply. `want` gives the flag and the detector of the resulting row.
  const Case cases[] = {
      // A 15-byte key, written with other capitals and a run of spaces and a
      // line break between its words.
      {"k15", "unrelated words only here", {"Rust  Toolchain\nPin"}, "1|key"},
      // Twelve bytes exactly, and eleven.
      {"k12", "zz", {"abcd efg hij"}, "1|key"},
      {"k11", "zz", {"abcd efg hi"}, "0|key"},
      // An 11-byte key in the reply, but the fact's first six words too.
      {"sub", "Mara   prefers tea over coffee in the morning", {"prefers tea"}, "1|substring"},
      // Six words of 11 bytes: never cites.
      {"short", "a b c d e f g", {}, "0|substring"},
      {"nokey", "nothing of this reaches the reply", {}, "0|substring"},
      {"gone", "", {}, "0|substring"},  // no such chunk (inserted below only if text)
  };
  std::string ids;
  for (const auto& c : cases) {
    // "gone" has an empty text and gets no chunk row, yet the receipt lists it and the pass still
    // writes its ledger row.
    if (*c.text) fact(c.id, c.text);
    for (const char* k : c.keys) key(c.id, k);
    ids += fmt::format("{}\"{}\"", ids.empty() ? "" : ",", c.id);
  }
  key("k11", "never said", "card");  // a card key is not looked at
  inject("t", "[" + ids + "]");
  // The reply contains "abcd efg hi" as part of the longer key, so only its length keeps k11 from
  // citing. It departs from the fact about Mara after "coffee in the", which shows that the first
  // six words suffice.
  reply("t",
        "Sure. The RUST toolchain pin is 1.80; ABCD EFG HIJ; mara prefers tea over coffee in "
        "the evening? a b c d e f");
  const auto got = counts();
  // One receipt gives seven rows, of which k15, k12 and sub are cited.
  EXPECT_EQ(got, (PassCounts{1, 7, 3, 0, 0}));
  for (const auto& c : cases) {
    EXPECT_EQ(one(*memory_, fmt::format("SELECT cited || '|' || detector FROM memory_chunk_use "
                                        "WHERE chunk_id = '{}'",
                                        c.id)),
              c.want)
        << c.id;
  }
}

TEST_F(LedgerPass, NoReplyCorrectionsHostsAndRewrites) {
  ASSERT_NO_FATAL_FAILURE(prime());
  fact("same", "x1", kAt);                   // invalidated at the receipt's second
  fact("before", "x2", "2026-03-01 11:59:59");  // one second earlier
  fact("live", "x3");
  inject("t1", R"(["same","before","live"])", kAt, "memory", "hook");
  // The source says gateway, but the lane alone makes the host "hook".
  inject("t2", R"(["live"])", kAt, "hook_memory", "gateway");
  // The missing lane is stored in the ledger as an empty text, whose column does not accept NULL.
  inject("t3", R"(["live"])", kAt, std::nullopt, "gateway");
  reply("t2", "x3 is not long enough to cite");
  // Three receipts give 3 + 1 + 1 rows. Only "same" is corrected, and t1 and t3 have no reply.
  EXPECT_EQ(counts(), (PassCounts{3, 5, 0, 1, 2}));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "before|t1|hook|memory|2026-03-01 12:00:00|1|0|0|none",
                        "live|t1|hook|memory|2026-03-01 12:00:00|1|0|0|none",
                        "live|t2|hook|hook_memory|2026-03-01 12:00:00|1|0|0|substring",
                        "live|t3|gateway||2026-03-01 12:00:00|1|0|0|none",
                        "same|t1|hook|memory|2026-03-01 12:00:00|1|0|1|none",
                    }));

  // The same chunk and turn again, this time cited and corrected: only those
  // two rise; host, lane, at and detector keep the first row's values.
  fact("twice", "the office moves to the fourth floor in june", "2026-03-02 00:00:00");
  inject("t4", R"(["twice"])", kAt, "memory", "gateway");
  // The invalidation on 2 March is later than the receipt of 1 March, so the row starts as
  // corrected, uncited and with detector "none".
  EXPECT_EQ(counts(), (PassCounts{1, 1, 0, 1, 1}));
  reply("t4", "the office moves to the fourth floor in june.");
  // This receipt is dated after the invalidation, so it computes corrected as 0, and the stored 1
  // survives through MAX. Listing the chunk twice makes written and cited 2, although one row is
  // updated.
  inject("t4", R"(["twice","twice"])", "2026-03-05 09:00:00", "hook_memory", "hook");
  EXPECT_EQ(counts(), (PassCounts{1, 2, 2, 0, 0}));
  EXPECT_EQ(one(*memory_, "SELECT host || '|' || lane || '|' || at || '|' || cited || '|' || "
                          "corrected || '|' || detector FROM memory_chunk_use WHERE chunk_id = 'twice'"),
            "gateway|memory|2026-03-01 12:00:00|1|1|none");
}

TEST_F(LedgerPass, ReceiptsWithoutTextIdsCountAsReadAndWriteNothing) {
  ASSERT_NO_FATAL_FAILURE(prime());
  inject("t1", "[1, 2]");
  inject("t2", "[]");
  const std::int64_t end = *core_->max_turn_event_id();
  // no_reply stays 0 even though neither turn has a reply, because receipts without ids are set
  // aside before the reply is looked up.
  EXPECT_EQ(counts(), (PassCounts{2, 0, 0, 0, 0}));
  EXPECT_TRUE(rows().empty());
  // The watermark and the receipt counter advance all the same, so these receipts are not read
  // again.
  EXPECT_EQ(state(), fmt::format("{}|2|1", end));
}

TEST_F(LedgerPass, AnUnreadableReceiptIsSkippedWithItsLine) {
  ASSERT_NO_FATAL_FAILURE(prime());
  fact("a", "x");
  inject("before", R"(["a"])");
  inject("bad", R"(["a"])");
  const std::int64_t bad = *core_->max_turn_event_id();
  inject("after", R"(["a"])");
  // The bytes still spell hook, but the storage class is now blob, which the checked text reader
  // refuses.
  exec(*core_, fmt::format("UPDATE turn_events SET source = CAST('hook' AS BLOB) WHERE id = {}", bad));

  ::testing::internal::CaptureStderr();
  // The batch stops at the bad row, so only "before" is recorded although "after" is already in
  // the log.
  EXPECT_EQ(counts(), (PassCounts{1, 1, 0, 0, 1}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            fmt::format("[use-ledger] skipped unreadable inject event {}\n", bad));
  // The watermark stands on the skipped row, while the counter holds just the one receipt that was
  // read.
  EXPECT_EQ(state(), fmt::format("{}|1|1", bad));
  // The next pass starts behind the skipped row and picks up "after".
  EXPECT_EQ(counts(), (PassCounts{1, 1, 0, 0, 1}));
  EXPECT_EQ(texts(*memory_, "SELECT turn_id FROM memory_chunk_use ORDER BY turn_id"),
            (std::vector<std::string>{"after", "before"}));

  // The first event after the watermark itself unreadable: nothing before
  // it, the watermark still moves past it.
  inject("bad2", R"(["a"])");
  const std::int64_t bad2 = *core_->max_turn_event_id();
  exec(*core_, fmt::format("UPDATE turn_events SET at = x'00' WHERE id = {}", bad2));
  ::testing::internal::CaptureStderr();
  // All counts are zero, as for an idle pass; the state row below shows that the watermark moved
  // nevertheless.
  EXPECT_EQ(counts(), PassCounts{});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(state(), fmt::format("{}|2|1", bad2));
}

TEST_F(LedgerPass, FailuresNameTheirStepAndLeaveTheWatermark) {
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::string before = state();
  fact("a", "x");
  inject("t", R"(["a"])");
  // A failing write: the batch and the watermark stay unwritten.
  exec(*memory_, "CREATE TRIGGER refuse BEFORE INSERT ON memory_chunk_use BEGIN SELECT "
                 "RAISE(ABORT, 'refused'); END");
  // The trigger aborts the first row insert, before the watermark update of the same transaction
  // is reached.
  auto out = run_pass(dir_.path());
  ASSERT_FALSE(out);
  // The pass adds no context of its own to a write error, so the chain is the trigger's message
  // alone.
  EXPECT_EQ(out.error().chain(), "refused");
  EXPECT_EQ(state(), before);
  exec(*memory_, "DROP TRIGGER refuse");
  // The watermark had not moved, so the same receipt is read again and now written.
  EXPECT_EQ(counts().written, 1);

  orv::testing::TempDir other;
  // A directory in the place of the file cannot be opened as a database.
  std::filesystem::create_directories(other.path() / "memory.db");
  auto unopenable = run_pass(other.path());
  ASSERT_FALSE(unopenable);
  EXPECT_EQ(unopenable.error().message(), "open memory.db");
}

TEST_F(LedgerPass, TheTablesTheReportsRead) {
  ASSERT_TRUE(ensure_tables(*memory_));
  ASSERT_TRUE(ensure_tables(*memory_)) << "safe to run again";
  // Each line gives name, type, not-null flag, default and place in the primary key. The key on
  // chunk_id and turn_id is what the pass's ON CONFLICT clause names, so the upsert depends on it.
  EXPECT_EQ(texts(*memory_, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                            "IFNULL(dflt_value, '-') || ' ' || pk FROM "
                            "pragma_table_info('memory_chunk_use') ORDER BY cid"),
            (std::vector<std::string>{"chunk_id TEXT 1 - 1", "turn_id TEXT 1 - 2", "host TEXT 1 - 0",
                                      "lane TEXT 1 - 0", "at TEXT 1 - 0", "injected INTEGER 1 1 0",
                                      "cited INTEGER 1 0 0", "corrected INTEGER 1 0 0",
                                      "detector TEXT 0 - 0"}));
  // Indexes that SQLite makes itself for a primary key have no SQL text, so this lists the
  // explicitly created ones only.
  EXPECT_EQ(texts(*memory_, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                            "'memory_chunk_use' AND sql IS NOT NULL ORDER BY name"),
            (std::vector<std::string>{"idx_chunk_use_at", "idx_chunk_use_chunk"}));
  // The state row exists before any pass has run, and its NULL time stamp is what marks the ledger
  // as never cycled.
  EXPECT_EQ(one(*memory_, "SELECT id || '|' || last_event_id || '|' || injects_seen || '|' || "
                          "IFNULL(last_cycle_at, 'null') FROM use_ledger_state"),
            "1|0|0|null");
  // The pass reads and updates the row with id 1, so a second row would be ignored; the table
  // refuses it.
  EXPECT_FALSE(memory_->with([](db::Connection& c) {
    return c.execute("INSERT INTO use_ledger_state (id) VALUES (2)");
  })) << "one row only";
}

TEST(LedgerNormalise, FoldsWhiteSpaceRunsAndCase) {
  // The no-break space counts as white space too, so the run around it shrinks to one space, and
  // the spaces at both ends vanish.
  EXPECT_EQ(normalise("  Ünïcode\t\tCASE \n\u00a0 Words  "), "ünïcode case words");
  // The last capital sigma becomes the word-final form, unlike the two before it, so lower-casing
  // depends on the position in the word.
  EXPECT_EQ(normalise("ΣΊΣΥΦΟΣ"), "σίσυφος");
  EXPECT_EQ(normalise(""), "");
}

}  // namespace
}  // namespace orv::use_ledger
