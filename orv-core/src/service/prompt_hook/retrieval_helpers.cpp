// The prompt hook's small memory reads and the near-duplicate filter.
#include "prompt_hook/retrieval_helpers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "db/database.h"
#include "memory/age_label.h"
#include "memory/chunk_store.h"
#include "memory/search_result.h"
#include "memory_search/recall.h"
#include "prompt_hook/prompt_words.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

// Passed to dated_chunks as the cap on rows; ids without a usable chunk do not use up a place.
constexpr std::size_t kRecentRows = 5;
constexpr int kTextColumn = 3;  // SQLITE_TEXT

// The type is tested before the read because SQLite would otherwise convert a number or blob to
// text. NULL and every other non-text value come back as nullopt.
std::optional<std::string> text_column(sqlite::Statement& row, int column) {
  if (row.column_type(column) != kTextColumn) return std::nullopt;
  return row.column_text(column);
}

using WordSet = std::set<std::string, std::less<>>;

// The split words are looked up in a lower-cased local copy, and emplace copies each into the set,
// so the result does not depend on that local. Repeats collapse: "The cat the" gives {cat, the}.
WordSet word_set(std::string_view text) {
  WordSet words;
  const std::string lower = util::to_lower(text);
  for (std::string_view word : split_white_space(lower)) {
    if (word.size() >= 3) words.emplace(word);
  }
  return words;
}

// Compares the shared words with the union, counted as |a| + |b| - shared. Two sets of 3 words
// with 2 in common give 2 / (3 + 3 - 2) = 0.5, which counts as a duplicate. Two empty sets have a
// union of 0 and are never duplicates, which also avoids dividing by zero.
bool near_duplicate(const WordSet& a, const WordSet& b) {
  std::size_t shared = 0;
  for (const std::string& w : a) shared += b.contains(w) ? 1 : 0;
  const std::size_t either = a.size() + b.size() - shared;
  return either != 0 && static_cast<double>(shared) / static_cast<double>(either) >= 0.5;
}

}  // namespace

std::vector<RecentChunk> fetch_recent_chunks(db::Database& memory,
                                             std::span<const std::string> ids) {
  std::vector<RecentChunk> rows;
  for (memory::DatedChunk& chunk : memory::dated_chunks(memory, ids, kRecentRows)) {
    auto label = memory::age_label::age_label(chunk.tag, chunk.date, chunk.superseded_at);
    rows.push_back({std::move(chunk.path), std::move(chunk.text), std::move(label)});
  }
  return rows;
}

Result<std::vector<ChunkRef>> load_chunk_refs(db::Database& memory,
                                              std::span<const std::string> ids) {
  if (ids.empty()) return std::vector<ChunkRef>{};
  std::string sql = "SELECT kind, raw, target FROM memory_refs WHERE chunk_id IN (";
  // One placeholder per id, so three ids give "IN (?,?,?)"; the ids are bound as values and never
  // become part of the SQL text.
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  return memory.with([&](db::Connection& c) -> Result<std::vector<ChunkRef>> {
    auto statement = c.prepare(sql);
    if (!statement) return fail(statement.error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // SQLite numbers parameters from 1, hence i + 1.
      if (auto bound = statement->bind(static_cast<int>(i + 1), ids[i]); !bound) {
        return fail(bound.error());
      }
    }
    std::vector<ChunkRef> refs;
    for (;;) {
      auto more = statement->step();
      // An error part way through discards the rows already collected; callers get all of them or
      // the error.
      if (!more) return fail(more.error());
      if (!*more) break;
      auto kind = text_column(*statement, 0);
      auto raw = text_column(*statement, 1);
      if (!kind || !raw) continue;
      const int target_type = statement->column_type(2);
      // A NULL target keeps the row with an empty optional, while a number or blob there drops the
      // whole row.
      if (target_type != kTextColumn && !statement->column_is_null(2)) continue;
      refs.push_back({std::move(*kind), std::move(*raw), text_column(*statement, 2)});
    }
    return refs;
  });
}

std::vector<std::string> continuity_surfaces(std::span<const memory::SearchResult> hits) {
  std::vector<std::string> surfaces;
  for (const memory::SearchResult& hit : hits) {
    // Hits without a recognised scope add nothing, so positions in the result do not match
    // positions in hits.
    if (!hit.chunk_scope) continue;
    if (auto id = memory_search::surface_from_scope(*hit.chunk_scope)) {
      surfaces.push_back(std::move(*id));
    }
  }
  return surfaces;
}

// One pass in hit order, so the earlier of two similar hits wins. kept_words[i] holds the words of
// kept[i], and each new hit is compared with those sets only.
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
    kept_words.push_back(std::move(words));
    kept.push_back(std::move(hit));
  }
  return kept;
}

}  // namespace orv::prompt_hook
