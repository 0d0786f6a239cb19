// What the prompt hook's per-prompt writes cost on orv-core.db: one
// five-event turn batch (turn/start, user/message, the memory inject, the
// intent inject, turn/end), one agent-session upsert and one receipt lane,
// through the Database operations, against raw SQLite writes of the same
// rows (statements prepared once, one transaction per prompt) on the same
// file with the same connection settings. Ends with the ratio of the
// medians per prompt. Not a test; `make bench` runs it, or by hand on an
// optimised build:
//   cmake --build build/release --target bench_turn_writes
//   build/release/orv-core/bench_turn_writes [prompts-per-pass]
// The file goes to a scratch folder under the system's temporary folder and
// is removed at exit.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/turn_events.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv::records::TurnEventRow;

// An odd number, so the median is a pass that was really measured: the fourth of seven sorted
// times.
constexpr int kPasses = 7;
// The same ready-made 64 characters go into every event, so no hashing is counted in either side's
// time.
const std::string kHash(64, 'f');
const std::string kMemory(1200, 'm');
const std::string kPrompt = "how did we set up the nightly backup again?";

// The five events of one hook turn, as the hook fills them.
std::vector<TurnEventRow> hook_turn(const std::string& turn) {
  // Fills the columns that all five events share; the lines below then patch the row just pushed
  // through `out.back()`. Fields left alone keep the defaults of TurnEventRow.
  auto row = [&](std::int64_t seq, std::string kind) {
    TurnEventRow e;
    e.turn_id = turn;
    e.conversation_id = "hook:bench";
    e.seq = seq;
    e.at = "2026-01-01 10:00:00";
    e.kind = std::move(kind);
    e.provider = "hook";
    e.content_hash = kHash;
    e.source = "hook";
    return e;
  };
  std::vector<TurnEventRow> out;
  out.push_back(row(1, "turn/start"));
  out.back().meta = R"({"surface":"hook"})";
  out.push_back(row(2, "user/message"));
  out.back().payload = kPrompt;
  // A count of bytes, which equals the characters here because the prompt is plain ASCII.
  out.back().chars = static_cast<std::int64_t>(kPrompt.size());
  out.back().meta = R"({"slot":"userMessage"})";
  out.push_back(row(3, "inject"));
  out.back().lane = "hook_memory";
  out.back().trust = "child";
  out.back().payload = kMemory;
  out.back().chars = static_cast<std::int64_t>(kMemory.size());
  out.back().meta = R"({"chunk_ids":["c1","c2","c3"],"slot":"injected"})";
  out.push_back(row(4, "inject"));
  out.back().lane = "hook_intent";
  out.back().trust = "child";
  out.back().meta = R"({"inside":"hook_memory","slot":"none"})";
  out.push_back(row(5, "turn/end"));
  out.back().meta = R"({"derive":"partial","ms":42,"outcome":"ok","partial":true})";
  return out;
}

constexpr const char* kTouched = R"(["/w/src/a.cpp","/w/src/b.cpp"])";
constexpr const char* kLanes = R"([{"chars":1200,"lane":"hook_memory","ms":42}])";

// Does not return, and callers count on that: main dereferences the opened database straight after
// the check that calls this.
void die(const char* what) {
  std::fprintf(stderr, "bench_turn_writes: %s\n", what);
  std::exit(1);
}

// Takes its own copy to sort, so the caller's order is kept. The list must not be empty; with
// seven values it picks index 3.
double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The raw writer: the same rows, statements prepared once.
struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* event = nullptr;
  sqlite3_stmt* session = nullptr;
  sqlite3_stmt* lane = nullptr;

  // Opens without the create flag and prepares against existing tables, so a Database must have
  // set the file up first.
  explicit Raw(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      die("open");
    // With WAL and NORMAL a commit does not sync the log to disk each time. The timeout lets this
    // connection wait up to five seconds for a lock held by the other one.
    sqlite3_exec(
        db, "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL",
        nullptr, nullptr, nullptr);
    prepare(&event,
            "INSERT OR IGNORE INTO turn_events (turn_id, conversation_id, seq, at, kind, lane, "
            "trust, provider, chars, "
            "ms, content_hash, payload, payload_ref, meta, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9, ?10, "
            "?11, ?12, ?13, ?14, ?15)");
    // Every prompt uses one session key, so at most the first run inserts with turns at 1; later
    // ones take the conflict branch and add 1 to the stored count.
    prepare(&session,
            "INSERT INTO agent_sessions (session_key, host, cwd, touched, turns, first_seen, "
            "last_seen) VALUES (?1, "
            "?2, ?3, ?4, 1, datetime('now'), datetime('now')) ON CONFLICT(session_key) DO UPDATE "
            "SET host = "
            "excluded.host, cwd = excluded.cwd, touched = excluded.touched, turns = "
            "agent_sessions.turns + 1, "
            "last_seen = datetime('now')");
    // An UPDATE that matches no row still ends in SQLITE_DONE, so a missing receipt would go
    // unnoticed here; main inserts one for each turn beforehand.
    prepare(&lane, "UPDATE turn_receipts SET lanes = ?1 WHERE turn_id = ?2");
  }
  // Statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  ~Raw() {
    sqlite3_finalize(event);
    sqlite3_finalize(session);
    sqlite3_finalize(lane);
    sqlite3_close(db);
  }
  void prepare(sqlite3_stmt** st, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
  // An absent value is stored as NULL, while a present but empty string stays an empty text.
  static void text(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v)
      sqlite3_bind_text(st, i, v->data(), static_cast<int>(v->size()), SQLITE_STATIC);
    else
      sqlite3_bind_null(st, i);
  }
  // None of the three statements returns rows, so SQLITE_DONE is the only success. The reset has
  // to come before the next bind, which SQLite rejects on a statement still in mid-run.
  void run(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  // Seven statements under one commit: five events, the session and the lane. IMMEDIATE takes the
  // write lock at the start instead of at the first insert. `events` must not be empty, as its
  // front row names the receipt.
  void prompt(const std::vector<TurnEventRow>& events) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& e : events) {
      text(event, 1, e.turn_id);
      text(event, 2, e.conversation_id);
      sqlite3_bind_int64(event, 3, e.seq);
      text(event, 4, e.at);
      text(event, 5, e.kind);
      text(event, 6, e.lane);
      text(event, 7, e.trust);
      text(event, 8, e.provider);
      sqlite3_bind_int64(event, 9, e.chars);
      sqlite3_bind_null(event, 10);
      text(event, 11, e.content_hash);
      text(event, 12, e.payload);
      text(event, 13, e.payload_ref);
      text(event, 14, e.meta);
      text(event, 15, e.source);
      run(event);
    }
    sqlite3_bind_text(session, 1, "/t/bench.jsonl", -1, SQLITE_STATIC);
    sqlite3_bind_text(session, 2, "claude", -1, SQLITE_STATIC);
    sqlite3_bind_text(session, 3, "/w", -1, SQLITE_STATIC);
    sqlite3_bind_text(session, 4, kTouched, -1, SQLITE_STATIC);
    run(session);
    // The finished JSON replaces the whole column; its 1200 and 42 match the size and milliseconds
    // that through_database passes.
    sqlite3_bind_text(lane, 1, kLanes, -1, SQLITE_STATIC);
    sqlite3_bind_text(lane, 2, events.front().turn_id.c_str(), -1, SQLITE_STATIC);
    run(lane);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
  }
};

void through_database(orv::db::Database& db, const std::vector<TurnEventRow>& events) {
  if (!db.write_turn_events(events, {})) die("write_turn_events");
  if (!db.upsert_agent_session("/t/bench.jsonl", "claude", "/w", kTouched))
    die("upsert_agent_session");
  // The result is checked twice: for an error, and for a false value inside a successful result.
  auto lane = db.set_receipt_lane(events.front().turn_id, "hook_memory", kMemory.size(), 42);
  if (!lane || !*lane) die("set_receipt_lane");
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, which also keeps the division per
  // prompt valid.
  const int prompts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  const fs::path dir =
      fs::temp_directory_path() / ("orv-bench-turns-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "orv-core.db").string();
  double ours = 0, raw = 0;
  {
    // Opened before Raw, which needs the file and its tables. The enclosing block closes both
    // connections before the folder is removed.
    auto db = orv::db::Database::new_(path);
    if (!db) die(db.error().message().c_str());
    Raw bare(path);
    // Each turn has its receipt, written beforehand as the gateway would.
    std::vector<std::vector<std::vector<TurnEventRow>>> turns(2 * kPasses);
    (*db)->with([&](orv::db::Connection& c) {
      (void)c.execute_batch("BEGIN");
      // Fourteen sets, one per side and pass, built before any timing: 7,000 turns at the default
      // 500. The ids are unique, such as turn-3-12, so INSERT OR IGNORE has no repeats to skip.
      for (int p = 0; p < 2 * kPasses; ++p)
        for (int i = 0; i < prompts; ++i) {
          const std::string id = "turn-" + std::to_string(p) + "-" + std::to_string(i);
          turns[p].push_back(hook_turn(id));
          (void)c.execute(
              "INSERT INTO turn_receipts (conversation_id, turn_id, at) VALUES ('hook:bench', ?1, "
              "'x')",
              id);
        }
      (void)c.execute_batch("COMMIT");
    });
    std::vector<double> t_ours, t_raw;
    // Pass p gives set 2p to the Database and 2p + 1 to the raw writer, so pass 3 uses sets 6 and
    // 7. Taking turns lets both sides meet a file of similar size as it grows.
    for (int p = 0; p < kPasses; ++p) {
      auto t0 = Clock::now();
      for (const auto& events : turns[2 * p]) through_database(**db, events);
      t_ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                       prompts);
      t0 = Clock::now();
      for (const auto& events : turns[2 * p + 1]) bare.prompt(events);
      t_raw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() /
                      prompts);
    }
    ours = median(t_ours);
    raw = median(t_raw);
  }
  std::printf("prompt hook writes, %d prompts x %d passes (median per prompt)\n", prompts, kPasses);
  std::printf("  Database operations (3 transactions): %9.1f us\n", ours);
  std::printf("  raw SQLite, one transaction:          %9.1f us\n", raw);
  std::printf("  ratio: %.2f\n", ours / raw);
  std::error_code ec;
  // The error-code form keeps a failed removal from throwing after the results are printed.
  fs::remove_all(dir, ec);
  return 0;
}
