// The ledger's queues and per-fact record.
#include "use_ledger/queues.h"

#include <string>
#include <utility>

#include "db/database.h"
#include "db/rows.h"
#include "time_util/time_util.h"
#include "use_ledger/ledger_pass.h"
#include "util/json_instances.h"

namespace orv::use_ledger {
namespace {

// Both queues run this one statement: queue_rows appends the caller's HAVING clause and
// kQueueOrder, and read_entry reads the six columns by position, so a column added or moved here
// must change there too. The LEFT JOIN keeps facts whose chunk row is gone, with '' as their text.
// SUM gives NULL when every value in the group is NULL, which COALESCE turns into 0.
constexpr std::string_view kQueueSelect =
    "SELECT u.chunk_id, COALESCE(c.text,''), COUNT(*), COALESCE(SUM(u.cited),0), "
    "COALESCE(SUM(u.corrected),0), MAX(u.at) FROM memory_chunk_use u LEFT JOIN memory_chunks c "
    "ON c.id = u.chunk_id GROUP BY u.chunk_id HAVING ";
// The leading space separates this from the end of the clause. The number is written out in the
// text, so it has to be kept equal to kQueueLimit by hand.
constexpr std::string_view kQueueOrder = " ORDER BY COUNT(*) DESC LIMIT 100";

// Asked of the main database; a question that cannot be answered counts as
// writable, so the tables get their chance to be created.
bool read_only(db::Database& memory) {
  return memory.with([](db::Connection& c) { return c.is_read_only("main").value_or(false); });
}

Result<QueueEntry> read_entry(const db::Statement& st) {
  QueueEntry e;
  auto id = st.read_text(0);
  if (!id) return fail(id.error());
  auto text = st.read_text(1);
  if (!text) return fail(text.error());
  auto injected = st.read_int(2);
  if (!injected) return fail(injected.error());
  auto cited = st.read_int(3);
  if (!cited) return fail(cited.error());
  auto corrected = st.read_int(4);
  if (!corrected) return fail(corrected.error());
  // Optional because MAX gives NULL when no row of the group has a time.
  auto last = st.read_optional_text(5);
  if (!last) return fail(last.error());
  e.chunk_id = std::move(*id);
  e.text = std::move(*text);
  e.injected = *injected;
  e.cited = *cited;
  e.corrected = *corrected;
  e.last_at = std::move(*last);
  return e;
}

// Templated so that one field list serves both JSON types: nlohmann::json sorts its keys, while
// ordered_json keeps the order of these assignments, which is therefore the order the command line
// prints.
template <class Json>
Json entry_value(const QueueEntry& e) {
  Json j;
  j["chunk_id"] = e.chunk_id;
  j["text"] = e.text;
  j["injected"] = e.injected;
  j["cited"] = e.cited;
  j["corrected"] = e.corrected;
  j["last_at"] = util::json_or_null<Json>(e.last_at);
  return j;
}

template <class Json>
Json report_value(const QueuesReport& report) {
  Json j;
  // Starting from an explicit array makes an empty queue print as []; a default-constructed value
  // would print as null.
  Json load = Json::array();
  for (const auto& e : report.load_bearing) load.push_back(entry_value<Json>(e));
  Json disputed = Json::array();
  for (const auto& e : report.disputed) disputed.push_back(entry_value<Json>(e));
  j["load_bearing"] = std::move(load);
  j["disputed"] = std::move(disputed);
  return j;
}

std::string pretty(const nlohmann::ordered_json& j) {
  // With the replace handler, invalid UTF-8 in a fact's text comes out as the replacement
  // character; the default handler would throw.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

Result<std::vector<QueueEntry>> queue_rows(db::Database& memory, std::string_view having,
                                           std::span<const QueueParam> params) {
  // Creating tables is a write, so a read-only connection skips it and goes straight to the query.
  if (!read_only(memory)) {
    if (auto made = ensure_tables(memory); !made) return fail(made.error());
  }
  std::string sql;
  sql.reserve(kQueueSelect.size() + having.size() + kQueueOrder.size());
  // The clause becomes part of the SQL text as it stands, so it must be written by the calling
  // code; values belong in params.
  sql.append(kQueueSelect).append(having).append(kQueueOrder);
  return memory.with([&](db::Connection& c) -> Result<std::vector<QueueEntry>> {
    auto st = c.cached(sql);
    // This covers any failure to prepare, so a mistyped clause also shows up as an empty queue and
    // not as an error.
    if (!st) return std::vector<QueueEntry>{};
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite numbers parameters from 1, so params[0] binds to ?1.
      const int index = static_cast<int>(i) + 1;
      auto bound = std::visit([&](const auto& v) { return st->bind(index, v); }, params[i]);
      if (!bound) return fail(bound.error());
    }
    return db::collect_rows(*st, read_entry);
  });
}

Result<QueuesReport> queues(db::Database& memory, std::chrono::system_clock::time_point now) {
  // The clause compares this with MIN(u.at) as text, so the form utc_string gives must match the
  // stored one and sort in time order. With now at 2026-06-01 12:00:00, the cutoff is 2026-03-03
  // 12:00:00.
  const std::string cutoff = time_util::utc_string(now - kLoadBearingAge);
  const QueueParam load_params[] = {kLoadBearingInjections, cutoff};
  auto load = queue_rows(
      memory, "COUNT(*) >= ?1 AND COALESCE(SUM(u.cited),0) = 0 AND MIN(u.at) <= ?2", load_params);
  if (!load) return fail(load.error());
  const QueueParam disputed_params[] = {kDisputedCorrections};
  // A separate query under its own lock, so a ledger write between the two may show in this queue
  // alone. A fact can be in both, for example with ten injections, no citation and two
  // corrections.
  auto disputed = queue_rows(memory, "COALESCE(SUM(u.corrected),0) >= ?1", disputed_params);
  if (!disputed) return fail(disputed.error());
  return QueuesReport{*std::move(load), *std::move(disputed)};
}

Result<QueuesReport> queues(db::Database& memory) {
  return queues(memory, std::chrono::system_clock::now());
}

Result<ChunkUse> chunk_use(db::Database& memory, std::string_view chunk_id) {
  // Unlike queue_rows, this does not ask read_only first, and a statement that cannot be prepared
  // is an error here.
  if (auto made = ensure_tables(memory); !made) return fail(made.error());
  return memory.with([&](db::Connection& c) -> Result<ChunkUse> {
    ChunkUse use;
    use.chunk_id = std::string(chunk_id);
    auto totals = c.cached(
        "SELECT COUNT(*), COALESCE(SUM(cited),0), COALESCE(SUM(corrected),0), MIN(at), MAX(at) "
        "FROM memory_chunk_use WHERE chunk_id = ?1");
    if (!totals) return fail(totals.error());
    if (auto b = totals->bind(1, chunk_id); !b) return fail(b.error());
    // One row always (an aggregate without GROUP BY).
    auto read = db::collect_rows(*totals, [&](const db::Statement& st) -> Result<bool> {
      auto injected = st.read_int(0);
      if (!injected) return fail(injected.error());
      auto cited = st.read_int(1);
      if (!cited) return fail(cited.error());
      auto corrected = st.read_int(2);
      if (!corrected) return fail(corrected.error());
      auto first = st.read_optional_text(3);
      if (!first) return fail(first.error());
      auto last = st.read_optional_text(4);
      if (!last) return fail(last.error());
      // The values reach `use` through the capture, after all five reads have succeeded; the
      // returned bool only gives collect_rows something to collect.
      use.injected = *injected;
      use.cited = *cited;
      use.corrected = *corrected;
      use.first_at = std::move(*first);
      use.last_at = std::move(*last);
      return true;
    });
    if (!read) return fail(read.error());

    auto hosts = c.cached("SELECT DISTINCT host FROM memory_chunk_use WHERE chunk_id = ?1 ORDER BY host");
    if (!hosts) return fail(hosts.error());
    if (auto b = hosts->bind(1, chunk_id); !b) return fail(b.error());
    auto names = db::collect_rows(*hosts, [](const db::Statement& st) { return st.read_text(0); });
    if (!names) return fail(names.error());
    use.hosts = *std::move(names);
    return use;
  });
}

nlohmann::json queues_value(const QueuesReport& report) {
  return report_value<nlohmann::json>(report);
}

std::string queues_json_text(const QueuesReport& report) {
  return pretty(report_value<nlohmann::ordered_json>(report));
}

std::string chunk_use_json_text(const ChunkUse& use) {
  nlohmann::ordered_json j;
  j["chunk_id"] = use.chunk_id;
  j["injected"] = use.injected;
  j["cited"] = use.cited;
  j["corrected"] = use.corrected;
  j["hosts"] = use.hosts;
  j["first_at"] = util::json_or_null<nlohmann::ordered_json>(use.first_at);
  j["last_at"] = util::json_or_null<nlohmann::ordered_json>(use.last_at);
  return pretty(j);
}

}  // namespace orv::use_ledger
