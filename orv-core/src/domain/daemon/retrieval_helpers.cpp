// The prompt hook's small memory reads and the near-duplicate filter.
#include "daemon/retrieval_helpers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "api_http/memory_recall.h"
#include "daemon/prompt_words.h"
#include "db/database.h"
#include "memory/age_label.h"
#include "memory/search_result.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

// Reads chunks, their references and their superseded dates from the memory database, and thins
// out search hits that say nearly the same thing. Each database read runs inside `with` on the
// connection it hands over, with the ids bound as parameters. The chunk and superseded reads skip
// what they cannot load, while the reference read reports its errors. The duplicate filter works
// on word sets in memory and needs no database.
constexpr std::size_t kRecentRows = 5;
constexpr int kTextColumn = 3;  // SQLITE_TEXT

// The storage class is tested before the text is fetched, because SQLite would otherwise turn a
// number into text. NULL, numbers and blobs all come back as nothing.
std::optional<std::string> text_column(sqlite::Statement& row, int column) {
  if (row.column_type(column) != kTextColumn) return std::nullopt;
  return row.column_text(column);
}

using WordSet = std::set<std::string, std::less<>>;

// Words shorter than three bytes are left out, so "It is the Cat" gives {"cat", "the"}. The split
// yields views into `lower`, which therefore has to outlive the loop; the set stores its own
// copies.
WordSet word_set(std::string_view text) {
  WordSet words;
  const std::string lower = util::to_lower(text);
  for (std::string_view word : split_white_space(lower)) {
    if (word.size() >= 3) words.emplace(word);
  }
  return words;
}

// Shared words divided by all distinct words, with one half as the inclusive limit. Two sets of
// three words sharing two give 2 / (3 + 3 - 2) = 0.5 and count as duplicates; sharing one gives 1
// / 5 and they do not. Two empty sets are not duplicates, and the zero test also prevents a
// division by zero.
bool near_duplicate(const WordSet& a, const WordSet& b) {
  std::size_t shared = 0;
  for (const std::string& w : a) shared += b.contains(w) ? 1 : 0;
  const std::size_t either = a.size() + b.size() - shared;
  return either != 0 && static_cast<double>(shared) / static_cast<double>(either) >= 0.5;
}

}  // namespace

// Rows come back in the order of `ids`, at most five. An id that is missing or lacks a text path
// or body does not use up a place, so with seven ids of which two are missing the other five can
// still be returned. If the statement cannot be prepared the result is empty, with no error.
std::vector<RecentChunk> fetch_recent_chunks(db::Database& memory,
                                             std::span<const std::string> ids) {
  return memory.with([&](db::Connection& c) {
    std::vector<RecentChunk> rows;
    auto statement = c.prepare(
        "SELECT path, text, chunk_tag, COALESCE(valid_at, created_at), superseded_at "
        "FROM memory_chunks WHERE id = ?1");
    if (!statement) return rows;
    for (const std::string& id : ids) {
      if (rows.size() >= kRecentRows) break;
      (void)statement->reset();
      // SQLite refuses to bind to a statement that has been stepped and not reset, hence the reset
      // at the top of each round.
      if (!statement->bind(1, id)) continue;
      auto found = statement->step();
      if (!found || !*found) continue;
      auto path = text_column(*statement, 0);
      auto text = text_column(*statement, 1);
      if (!path || !text) continue;
      const auto tag = text_column(*statement, 2);
      const auto date = text_column(*statement, 3);
      const auto superseded = text_column(*statement, 4);
      auto label = memory::age_label::age_label(tag, date, superseded);
      rows.push_back({std::move(*path), std::move(*text), std::move(label)});
    }
    (void)statement->reset();
    return rows;
  });
}

// One query covers all ids, and the rows have no promised order because the SQL names none. Unlike
// the chunk read above, a failed prepare, bind or step ends the call with its error.
Result<std::vector<ChunkRef>> load_chunk_refs(db::Database& memory,
                                              std::span<const std::string> ids) {
  if (ids.empty()) return std::vector<ChunkRef>{};
  std::string sql = "SELECT kind, raw, target FROM memory_refs WHERE chunk_id IN (";
  // Three ids give "(?,?,?)"; the values themselves are bound below, where SQLite counts
  // parameters from 1.
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  return memory.with([&](db::Connection& c) -> Result<std::vector<ChunkRef>> {
    auto statement = c.prepare(sql);
    if (!statement) return fail(statement.error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (auto bound = statement->bind(static_cast<int>(i + 1), ids[i]); !bound) {
        return fail(bound.error());
      }
    }
    std::vector<ChunkRef> refs;
    for (;;) {
      auto more = statement->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto kind = text_column(*statement, 0);
      auto raw = text_column(*statement, 1);
      if (!kind || !raw) continue;
      const int target_type = statement->column_type(2);
      // A NULL target is valid and is kept as an empty optional; a number or blob there drops the
      // row.
      if (target_type != kTextColumn && !statement->column_is_null(2)) continue;
      refs.push_back({std::move(*kind), std::move(*raw), text_column(*statement, 2)});
    }
    return refs;
  });
}

// Keeps the order of the hits and does not remove repeats: two hits from one surface give its id
// twice.
std::vector<std::string> continuity_surfaces(std::span<const memory::SearchResult> hits) {
  std::vector<std::string> surfaces;
  for (const memory::SearchResult& hit : hits) {
    if (!hit.chunk_scope) continue;
    if (auto id = api_http::routes::memory::surface_from_scope(*hit.chunk_scope)) {
      surfaces.push_back(std::move(*id));
    }
  }
  return surfaces;
}

// The first of a group of similar hits wins, so the order of the input decides which one stays. A
// hit is compared with the kept ones, not with dropped ones: if B falls to A, a C that resembles B
// but not A remains.
std::vector<memory::SearchResult> drop_near_duplicates(std::vector<memory::SearchResult> hits) {
  if (hits.size() <= 1) return hits;
  const bool debug = env::is_set("DEBUG");
  std::vector<memory::SearchResult> kept;
  std::vector<WordSet> kept_words;
  for (memory::SearchResult& hit : hits) {
    WordSet words = word_set(hit.text);
    const bool duplicate = std::ranges::any_of(
        kept_words, [&](const WordSet& other) { return near_duplicate(words, other); });
    if (duplicate) {
      if (debug) {
        const std::string line =
            fmt::format("[hook-prompt] dedup: dropping near-duplicate from {}\n", hit.path);
        (void)!::write(STDERR_FILENO, line.data(), line.size());
      }
      continue;
    }
    // Both lists grow together, once the comparison is done; a dropped hit must not add its words.
    kept_words.push_back(std::move(words));
    kept.push_back(std::move(hit));
  }
  return kept;
}

}  // namespace orv::daemon

namespace orv::memory::age_label {

// An id absent from the map may be current, unknown, unreadable or stored with a non-text date;
// the caller cannot tell these apart. Repeated ids collapse into one entry.
std::map<std::string, std::string> superseded_since(db::Database& memory,
                                                    std::span<const std::string> ids) {
  return memory.with([&](db::Connection& c) {
    std::map<std::string, std::string> superseded;
    auto statement = c.prepare(
        "SELECT superseded_at FROM memory_chunks WHERE id = ?1 AND superseded_at IS NOT NULL");
    if (!statement) return superseded;
    for (const std::string& id : ids) {
      (void)statement->reset();
      if (!statement->bind(1, id)) continue;
      auto found = statement->step();
      if (!found || !*found) continue;
      if (statement->column_type(0) != 3) continue;
      superseded[id] = statement->column_text(0);
    }
    (void)statement->reset();
    return superseded;
  });
}

}  // namespace orv::memory::age_label
