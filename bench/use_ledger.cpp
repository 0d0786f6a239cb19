// What one use-ledger pass costs over the receipt query it starts from: a
// pass over 500 inject receipts of 8 chunk ids each (replies for two turns
// in three, a question key per fact, one fact in ten corrected) on a
// 100,000-chunk memory.db, opening both files as the daemon's pass does,
// against the receipt statement alone run bare through sqlite3 with its six
// columns copied out. Between passes the ledger's rows and watermark are put
// back (untimed), so every pass does the same work. The two sides take turns
// call by call; the report gives each side's median and p99 and the ratio
// of the medians.
//
// Not a test; `make bench` runs it, or by hand on an optimised build:
//   build/release/orv-core/bench_use_ledger [chunks] [calls]   (default 100000 21)
// The files go to a scratch folder under /tmp, removed at exit.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "db/database.h"
#include "memory/keygen.h"
#include "records/turn_event_rows.h"
#include "timing.h"
#include "use_ledger/inject_events.h"
#include "use_ledger/ledger_pass.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::Clock;
using orv::bench::ms_since;

constexpr int kReceipts = 500;
constexpr int kIdsPerReceipt = 8;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_use_ledger: %s\n", what.c_str());
  std::exit(1);
}

double at_rank(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[std::min(t.size() - 1, static_cast<std::size_t>(q * static_cast<double>(t.size())))];
}

void fill_memory(orv::db::Database& db, std::size_t n) {
  auto done = db.with([&](orv::db::Connection& c) -> orv::Status {
    if (auto s = orv::memory::keygen::ensure_key_tables(c); !s) return s;
    if (auto s = c.execute_batch("PRAGMA synchronous = OFF; BEGIN"); !s) return s;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = "chunk-" + std::to_string(i);
      std::optional<std::string> invalid;
      if (i % 10 == 0) invalid = "2026-06-01 00:00:00";
      auto row = c.execute(
          "INSERT INTO memory_chunks (id, path, text, hash, model, invalid_at) VALUES (?1, "
          "'MEMORY.md', ?2, 'h', 'm', ?3)",
          id, "fact number " + std::to_string(i) + " says the nightly build runs at two", invalid);
      if (!row) return orv::fail(row.error());
      auto key = c.execute(
          "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES "
          "(?1, ?2, 'question', ?3, x'00', 'm')",
          id + "#q0", id, "when does build " + std::to_string(i) + " run?");
      if (!key) return orv::fail(key.error());
    }
    return c.execute_batch("COMMIT; ANALYZE");
  });
  if (!done) die("fill memory: " + done.error().chain());
}

void fill_core(orv::db::Database& db, std::size_t chunks) {
  std::vector<orv::records::TurnEventRow> events;
  for (int r = 0; r < kReceipts; ++r) {
    orv::records::TurnEventRow e;
    e.turn_id = "turn-" + std::to_string(r);
    e.conversation_id = "conv";
    e.seq = 1;
    e.at = "2026-03-01 12:00:00";
    e.kind = "inject";
    e.lane = "hook_memory";
    e.content_hash = "h";
    std::string ids;
    for (int k = 0; k < kIdsPerReceipt; ++k) {
      const std::size_t chunk = (static_cast<std::size_t>(r) * 97 + static_cast<std::size_t>(k) * 12011) % chunks;
      ids += (k ? ",\"chunk-" : "\"chunk-") + std::to_string(chunk) + "\"";
    }
    e.meta = "{\"chunk_ids\":[" + ids + "]}";
    events.push_back(e);
    if (r % 3 != 2) {
      e.seq = 2;
      e.kind = "assistant/message";
      e.meta.reset();
      e.payload = "Here is what I found. Fact number " + std::to_string((r * 97) % chunks) +
                  " says the nightly build runs at two, so the deploy can wait until morning.";
      events.push_back(std::move(e));
    }
  }
  if (auto w = db.write_turn_events(events, {}); !w) die("fill core: " + w.error().chain());
}

// The receipt statement alone: prepared, bound, stepped to its end with its
// six columns copied out. The number of rows.
std::size_t bare(sqlite3* db, std::int64_t after) {
  const std::string_view sql = orv::use_ledger::kInjectEventsSql;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    die(sqlite3_errmsg(db));
  sqlite3_bind_int64(st, 1, after);
  sqlite3_bind_int64(st, 2, kReceipts);
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    row.reserve(6);
    for (int c = 0; c < 6; ++c) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      row.emplace_back(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t chunks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 21;
  if (chunks < 1000 || calls < 1) die("need at least 1000 chunks and 1 call");
  char folder[] = "/tmp/orv-bench-ledger-XXXXXX";
  if (!::mkdtemp(folder)) die("mkdtemp failed");
  const fs::path dir = folder;
  {
    auto memory = orv::db::Database::new_memory((dir / "memory.db").string());
    if (!memory) die("open memory: " + memory.error().chain());
    auto core = orv::db::Database::new_((dir / "orv-core.db").string());
    if (!core) die("open core: " + core.error().chain());
    fill_memory(**memory, chunks);
    auto first = orv::use_ledger::run_pass(**memory, **core);
    if (!first || !std::holds_alternative<orv::use_ledger::FirstRun>(*first)) die("first run");
    const std::int64_t watermark = std::get<orv::use_ledger::FirstRun>(*first).watermark;
    fill_core(**core, chunks);

    sqlite3* raw = nullptr;
    if (sqlite3_open_v2((dir / "orv-core.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      die("open bare");

    std::vector<double> ours, theirs;
    orv::use_ledger::PassCounts counts;
    std::size_t rows = 0;
    for (int i = -2; i < calls; ++i) {  // two warm-up rounds
      auto reset = (*memory)->with([&](orv::db::Connection& c) {
        return c.execute("UPDATE use_ledger_state SET last_event_id = ?1, injects_seen = 0 WHERE id = 1",
                         watermark);
      });
      if (!reset) die("reset: " + reset.error().chain());
      if (auto s = (*memory)->with([](orv::db::Connection& c) { return c.execute_batch("DELETE FROM memory_chunk_use"); }); !s)
        die("reset rows: " + s.error().chain());
      auto t0 = Clock::now();
      auto pass = orv::use_ledger::run_pass(dir);
      const double a = ms_since(t0);
      if (!pass || !std::holds_alternative<orv::use_ledger::PassCounts>(*pass))
        die("pass: " + (pass ? std::string("not a counted pass") : pass.error().chain()));
      counts = std::get<orv::use_ledger::PassCounts>(*pass);
      t0 = Clock::now();
      rows = bare(raw, watermark);
      const double b = ms_since(t0);
      if (i < 0) continue;
      ours.push_back(a);
      theirs.push_back(b);
    }
    sqlite3_close(raw);
    if (rows != static_cast<std::size_t>(kReceipts) || counts.read != kReceipts)
      die("the batch was not 500 receipts");

    const double m_ours = at_rank(ours, 0.5), m_bare = at_rank(theirs, 0.5);
    std::printf("use-ledger pass: %d receipts x %d chunk ids on %zu chunks (%d calls each, alternating)\n",
                kReceipts, kIdsPerReceipt, chunks, calls);
    std::printf("  rows written %lld, cited %lld, corrected %lld, no reply %lld\n",
                static_cast<long long>(counts.written), static_cast<long long>(counts.cited),
                static_cast<long long>(counts.corrected), static_cast<long long>(counts.no_reply));
    std::printf("  %-22s %10s %10s\n", "", "median ms", "p99 ms");
    std::printf("  %-22s %10.2f %10.2f\n", "ledger pass", m_ours, at_rank(ours, 0.99));
    std::printf("  %-22s %10.2f %10.2f\n", "receipt query alone", m_bare, at_rank(theirs, 0.99));
    std::printf("  ratio of medians: %.2f\n", m_ours / m_bare);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
