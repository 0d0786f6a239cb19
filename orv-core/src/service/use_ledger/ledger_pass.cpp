// The use ledger's pass: read the batch of receipts with their replies,
// keys, texts and corrections, then write the batch in one transaction.
#include "use_ledger/ledger_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "db/core_path.h"
#include "db/database.h"
#include "db/memory_schema.h"
#include "db/record_transaction.h"
#include "memory/stderr_line.h"
#include "time_util/time_util.h"
#include "use_ledger/inject_events.h"
#include "util/text.h"

namespace orv::use_ledger {

namespace {

// SQLITE_MISMATCH: what a checked column reader fails with.
constexpr int kMismatchCode = 20;

// Keys and fact phrases shorter than this (bytes, normalised) never cite.
constexpr std::size_t kMinCiteBytes = 12;
// Leading words of a fact that are looked for in the reply when none of its keys matched.
constexpr std::size_t kPhraseWords = 6;

// The time stamp, not the watermark, tells whether a pass has run before, because a first pass
// over an empty log also stores the watermark 0.
constexpr std::string_view kReadStateSql =
    "SELECT last_event_id, last_cycle_at IS NOT NULL FROM use_ledger_state WHERE id = 1";
// A plain assignment, as there is no earlier progress to keep; injects_seen is left alone because
// nothing has been read.
constexpr std::string_view kFirstRunSql =
    "UPDATE use_ledger_state SET last_event_id = ?1, last_cycle_at = ?2 WHERE id = 1";
// A turn may hold several assistant messages, and the one with the highest seq is taken as its
// reply.
constexpr std::string_view kReplySql =
    "SELECT payload FROM turn_events WHERE turn_id = ?1 AND kind = 'assistant/message' ORDER BY "
    "seq DESC LIMIT 1";
// A chunk and turn already in the ledger keep their host, lane, at and detector. The two flags can
// only rise: a stored cited 0 and corrected 1 that meet 1 and 0 become 1 and 1.
constexpr std::string_view kRowSql =
    "INSERT INTO memory_chunk_use (chunk_id, turn_id, host, lane, at, injected, cited, "
    "corrected, detector) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8) ON CONFLICT(chunk_id, "
    "turn_id) DO UPDATE SET cited = MAX(cited, excluded.cited), corrected = MAX(corrected, "
    "excluded.corrected)";
// MAX keeps the watermark from moving back, while ?2 is added to the running total, so it must be
// this pass's count alone.
constexpr std::string_view kWatermarkSql =
    "UPDATE use_ledger_state SET last_event_id = MAX(last_event_id, ?1), injects_seen = "
    "injects_seen + ?2, last_cycle_at = ?3 WHERE id = 1";

// The first receipt after ?1 that the reader cannot take (a column of
// another storage class than it reads), and how many receipts lie between
// the watermark and it.
constexpr std::string_view kUnreadableProbeSql =
    "SELECT t.id, (SELECT COUNT(*) FROM turn_events b WHERE b.kind = 'inject' AND b.id > ?1 AND "
    "b.id < t.id AND b.meta LIKE '%chunk_ids%') FROM turn_events t WHERE t.kind = 'inject' AND "
    "t.id > ?1 AND t.meta LIKE '%chunk_ids%' AND (typeof(t.id) <> 'integer' OR "
    "typeof(t.turn_id) <> 'text' OR typeof(COALESCE(t.lane, '')) <> 'text' OR typeof(t.source) "
    "<> 'text' OR typeof(t.at) <> 'text' OR typeof(t.meta) <> 'text') ORDER BY t.id LIMIT 1";

// The default values stand for a ledger that has never cycled, which sends run_pass into its
// first-run branch.
struct State {
  std::int64_t last_event_id = 0;
  bool cycled = false;
};

// A row held in memory between the reading phase and the write transaction. The same chunk and
// turn may occur more than once in a batch; the upsert merges them.
struct LedgerRow {
  std::string chunk_id;
  std::string turn_id;
  std::string host;
  std::string lane;
  std::string at;
  int cited = 0;
  int corrected = 0;
  std::string detector;
};

struct Unreadable {
  std::int64_t id = 0;
  std::int64_t before = 0;  // receipts between the watermark and it
};

// Gives "?,?,?" for 3 and an empty string for 0.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// A failed read or a missing row reads as never cycled.
State read_state(db::Database& memory) {
  return memory.with([](db::Connection& c) -> State {
    auto st = c.prepare(kReadStateSql);
    if (!st) return {};
    auto row = st->step();
    if (!row || !*row) return {};
    auto id = st->read_int(0);
    auto cycled = st->read_int(1);
    if (!id || !cycled) return {};
    return {*id, *cycled != 0};
  });
}

// Used after a batch has failed with a type mismatch, since that error does not tell which row
// caused it. An empty optional means that no row after the watermark has a wrong storage class.
Result<std::optional<Unreadable>> probe_unreadable(db::Database& core, std::int64_t after) {
  return core.with([&](db::Connection& c) -> Result<std::optional<Unreadable>> {
    auto st = c.prepare(kUnreadableProbeSql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, after); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<Unreadable>();
    return std::optional<Unreadable>(Unreadable{st->column_int(0), st->column_int(1)});
  });
}

// The payload of the turn's latest reply, normalised; nothing when there is
// none or it cannot be read.
std::optional<std::string> read_reply(db::Database& core, const std::string& turn_id) {
  return core.with([&](db::Connection& c) -> std::optional<std::string> {
    auto st = c.cached(kReplySql);
    if (!st || !st->bind(1, turn_id)) return std::nullopt;
    auto row = st->step();
    if (!row || !*row || st->column_is_null(0)) return std::nullopt;
    // Normalised once here, so that citation can use a plain substring search against keys and
    // phrases normalised the same way.
    return normalise(st->column_text(0));
  });
}

using KeyMap = std::unordered_map<std::string, std::vector<std::string>>;
using TextMap = std::unordered_map<std::string, std::string>;

// `first` is the parameter number of the first id. Two ids with first = 2 bind to parameters 2 and
// 3.
Status bind_ids(db::Statement& st, const std::vector<std::string>& ids, int first) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto b = st.bind(first + static_cast<int>(i), ids[i]); !b) return b;
  return {};
}

// The question and topic keys of the chunks, in row order; an empty map
// when the lookup cannot run.
KeyMap read_keys(db::Connection& c, const std::vector<std::string>& ids) {
  KeyMap keys;
  auto st = c.cached(
      "SELECT chunk_id, text FROM memory_chunk_keys WHERE kind IN ('question','topic') AND "
      "chunk_id IN (" +
      placeholders(ids.size()) + ")");
  // Losing the keys is tolerated, because citation can still look for the fact's opening words; a
  // failure in read_texts or read_corrections ends the pass instead.
  if (!st || !bind_ids(*st, ids, 1)) return {};
  for (;;) {
    auto row = st->step();
    // An error midway also drops the keys already read, so that a partial set is not used.
    if (!row) return {};
    if (!*row) break;
    auto id = st->read_text(0);
    auto text = st->read_text(1);
    if (id && text) keys[std::move(*id)].push_back(std::move(*text));
  }
  return keys;
}

// An id without a chunk row simply has no entry. Its ledger row is still written, but no phrase
// can be matched for it.
Result<TextMap> read_texts(db::Connection& c, const std::vector<std::string>& ids) {
  auto st = c.cached("SELECT id, text FROM memory_chunks WHERE id IN (" +
                     placeholders(ids.size()) + ")");
  if (!st) return fail(st.error());
  if (auto b = bind_ids(*st, ids, 1); !b) return fail(b.error());
  TextMap texts;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = st->read_text(0);
    auto text = st->read_text(1);
    if (id && text) texts.emplace(std::move(*id), std::move(*text));
  }
  return texts;
}

// Picks the chunks invalidated at or after the receipt's time. The times are compared as stored,
// so both need the same layout: for a receipt at 12:00:00, an invalidation at 12:00:00 on that day
// counts and one at 11:59:59 does not.
Result<std::set<std::string>> read_corrections(db::Connection& c, const std::string& at,
                                               const std::vector<std::string>& ids) {
  auto st = c.cached(
      "SELECT id FROM memory_chunks WHERE invalid_at IS NOT NULL AND invalid_at >= ?1 AND id IN "
      "(" +
      placeholders(ids.size()) + ")");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, at); !b) return fail(b.error());
  // Parameter 1 holds the time, and SQLite numbers the bare question marks after it from 2.
  if (auto b = bind_ids(*st, ids, 2); !b) return fail(b.error());
  std::set<std::string> corrected;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto id = st->read_text(0)) corrected.insert(std::move(*id));
  }
  return corrected;
}

// Whether the fact was cited by the normalised reply, and how that was
// looked for.
std::pair<int, std::string> citation(const std::optional<std::string>& reply,
                                     const std::vector<std::string>* keys,
                                     const std::string* text) {
  // "none" sets a turn without a reply apart from one whose reply was searched in vain.
  if (!reply) return {0, "none"};
  if (keys)
    for (const auto& key : *keys) {
      const std::string k = normalise(key);
      // The length is measured after normalising. "abcd efg hij" has 12 bytes and may cite, "abcd
      // efg hi" has 11 and is passed over even when the reply contains it.
      if (k.size() >= kMinCiteBytes && reply->find(k) != std::string::npos) return {1, "key"};
    }
  // A missing text becomes an empty phrase, which the length check below rejects.
  const std::string fact = text ? normalise(*text) : std::string();
  std::string phrase;
  const auto words = util::white_space_words(fact);
  // Facts with fewer than six words use all they have. "a b c d e f g" gives "a b c d e f", 11
  // bytes, which is too short to cite.
  for (std::size_t i = 0; i < std::min(words.size(), kPhraseWords); ++i) {
    if (i) phrase += ' ';
    phrase += words[i];
  }
  if (phrase.size() >= kMinCiteBytes && reply->find(phrase) != std::string::npos)
    return {1, "substring"};
  // For an uncited fact the detector says "key" when it had keys, although its opening words were
  // tried as well.
  return {0, keys && !keys->empty() ? "key" : "substring"};
}

// The ledger rows of one receipt, counted into `counts`.
Status rows_of(db::Database& memory, db::Database& core, const InjectEventRow& receipt,
               std::vector<LedgerRow>& rows, PassCounts& counts) {
  // One reply serves all chunks of the receipt, and a missing one is counted once per receipt, not
  // per chunk.
  const auto reply = read_reply(core, receipt.turn_id);
  if (!reply) ++counts.no_reply;
  KeyMap keys;
  TextMap texts;
  std::set<std::string> corrections;
  // The three lookups share one use of the connection and hand their results out through the
  // captured variables; the matching below needs no database.
  auto read = memory.with([&](db::Connection& c) -> Status {
    keys = read_keys(c, receipt.chunk_ids);
    auto t = read_texts(c, receipt.chunk_ids);
    if (!t) return fail(t.error());
    texts = std::move(*t);
    auto k = read_corrections(c, receipt.at, receipt.chunk_ids);
    if (!k) return fail(k.error());
    corrections = std::move(*k);
    return {};
  });
  if (!read) return read;
  // Either sign is enough: a receipt with source "gateway" and lane "hook_memory" still belongs to
  // the hook.
  const std::string host =
      receipt.source == "hook" || receipt.lane == "hook_memory" ? "hook" : "gateway";
  // Repeated ids are not merged here. A receipt listing the same chunk twice adds two rows and
  // raises the counts by two, though the table ends up with one row.
  for (const auto& id : receipt.chunk_ids) {
    auto k = keys.find(id);
    auto t = texts.find(id);
    auto [cited, detector] = citation(reply, k == keys.end() ? nullptr : &k->second,
                                      t == texts.end() ? nullptr : &t->second);
    const int corrected = corrections.contains(id) ? 1 : 0;
    rows.push_back({id, receipt.turn_id, host, receipt.lane, receipt.at, cited, corrected,
                    std::move(detector)});
    ++counts.written;
    counts.cited += cited;
    counts.corrected += corrected;
  }
  return {};
}

// Writes the rows and then the watermark in the same transaction, so the watermark cannot pass
// receipts whose rows were not stored. With no rows it still records the new watermark and the
// number of receipts read.
Status write_batch(db::Database& memory, const std::vector<LedgerRow>& rows,
                   std::int64_t watermark, std::int64_t read, const std::string& now) {
  return memory.with([&](db::Connection& c) {
    return db::in_write_transaction<void>(c, [&](db::Connection& c) -> Status {
      for (const auto& r : rows) {
        auto n = c.execute_cached(kRowSql, r.chunk_id, r.turn_id, r.host, r.lane, r.at,
                                  std::int64_t{r.cited}, std::int64_t{r.corrected}, r.detector);
        if (!n) return fail(n.error());
      }
      auto n = c.execute_cached(kWatermarkSql, watermark, read, now);
      if (!n) return fail(n.error());
      return {};
    });
  });
}

}  // namespace

Status ensure_tables(db::Database& memory) {
  auto made = memory.with([](db::Connection& c) { return db::ensure_use_ledger_tables(c); });
  if (!made) return fail(made.error().context("create memory_chunk_use"));
  return {};
}

// Lays single spaces between the words only, so "  Rust\tPIN " becomes "rust pin" and white space
// alone becomes an empty string.
std::string normalise(std::string_view text) {
  std::string joined;
  for (auto word : util::white_space_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return util::to_lower(joined);
}

Result<PassOutcome> run_pass(const std::filesystem::path& root) {
  auto memory = db::Database::new_memory((root / "memory.db").string());
  if (!memory) return fail(memory.error().context("open memory.db"));
  auto core = db::Database::new_(db::core_db_path(root).string());
  if (!core) return fail(core.error().context("open orv-core.db"));
  return run_pass(**memory, **core);
}

Result<PassOutcome> run_pass(db::Database& memory, db::Database& core) {
  // Must come before read_state, which expects the state table and its single row to exist.
  if (auto made = ensure_tables(memory); !made) return fail(made.error());
  const State state = read_state(memory);

  // The first pass fixes the starting point and returns without reading receipts; events up to
  // that id stay out of the ledger.
  if (!state.cycled) {
    const std::int64_t watermark = core.max_turn_event_id().value_or(0);
    auto set = memory.with([&](db::Connection& c) {
      return c.execute(kFirstRunSql, watermark, time_util::now_utc_string());
    });
    if (!set) return fail(set.error());
    return PassOutcome(FirstRun{watermark});
  }

  std::optional<std::int64_t> skipped;
  auto receipts = read_inject_events(core, state.last_event_id, kReceiptsPerPass);
  // Just a type mismatch can be pinned on a stored row. Other errors fall through to the return
  // below and leave the watermark alone.
  if (!receipts && receipts.error().code() == kMismatchCode) {
    auto probe = probe_unreadable(core, state.last_event_id);
    if (!probe) return fail(probe.error());
    if (!*probe) return fail(receipts.error());  // not a row the probe can name
    // With 3 receipts before the bad row, those 3 are read and the row is skipped. With 700 before
    // it, the batch is cut to 500 and the row is left to a later pass, as skipping it now would
    // jump over 200 receipts.
    const std::int64_t before = std::min((*probe)->before, kReceiptsPerPass);
    if (before < kReceiptsPerPass) skipped = (*probe)->id;
    // A limit of exactly `before` ends the batch just short of the bad row. When that row comes
    // first there is nothing to read, and an empty batch stands in.
    receipts = before > 0 ? read_inject_events(core, state.last_event_id, before)
                          : Result<std::vector<InjectEventRow>>();
  }
  if (!receipts) return fail(receipts.error());

  PassCounts counts;
  // Nothing new means no write at all, so last_cycle_at keeps its value too. A skipped row alone
  // must go on, or the next pass would meet it again.
  if (receipts->empty() && !skipped) return PassOutcome(counts);

  // Receipts 10 and 11 followed by a skipped 12 give the watermark 12.
  std::int64_t watermark = std::max(state.last_event_id, skipped.value_or(0));
  std::vector<LedgerRow> rows;
  for (const auto& receipt : *receipts) {
    // Raised before the check for empty lists, so receipts without usable ids are passed as well
    // and not read again.
    watermark = std::max(watermark, receipt.id);
    ++counts.read;
    if (receipt.chunk_ids.empty()) continue;
    if (auto r = rows_of(memory, core, receipt, rows, counts); !r) return fail(r.error());
  }
  // Runs after all receipts have been worked out, so an error while reading leaves memory.db's
  // ledger rows untouched. counts.read does not include a skipped receipt.
  if (auto w = write_batch(memory, rows, watermark, counts.read, time_util::now_utc_string()); !w)
    return fail(w.error());
  // Reported only once the write has succeeded, since until then the watermark has not moved past
  // the row.
  if (skipped)
    orv::memory::write_stderr_line(fmt::format("[use-ledger] skipped unreadable inject event {}", *skipped));
  return PassOutcome(counts);
}

}  // namespace orv::use_ledger
