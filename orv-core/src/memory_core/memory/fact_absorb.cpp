// Absorbing word-for-word repeats.
#include "memory/fact_absorb.h"

#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/fact_group_readers.h"
#include "memory/fact_group_store.h"
#include "memory/fact_pairs.h"
#include "memory/stderr_line.h"

namespace orv::memory::fact_groups {

namespace {

constexpr std::string_view kReason = "exact duplicate";

// The distinct live, non-blank trimmed texts of one path.
Result<std::unordered_set<std::string>> path_texts(db::Connection& c, std::string_view path) {
  // SQLite's one-argument trim strips spaces only, so a text that ends in a newline counts as a
  // different text from the same words without it.
  auto st = c.prepare(
      "SELECT DISTINCT trim(text) FROM memory_chunks "
      "WHERE path = ?1 AND archived = 0 AND invalid_at IS NULL AND trim(text) != ''");
  if (!st) return fail(st.error());
  if (auto b = st->bind(1, path); !b) return fail(b.error());
  return read_text_set(*st);
}

// A live chunk row as a candidate; the error names the column that failed.
Result<DedupChunk> read_candidate(const db::Statement& st) {
  DedupChunk chunk;
  auto id = st.read_text(0);
  if (!id) return fail(id.error());
  auto scope = st.read_text(1);
  if (!scope) return fail(scope.error());
  auto text = st.read_text(2);
  if (!text) return fail(text.error());
  auto created = st.read_text(3);
  if (!created) return fail(created.error());
  auto pinned = st.read_int(4);
  if (!pinned) return fail(pinned.error());
  auto tag = st.read_text(5);
  if (!tag) return fail(tag.error());
  chunk.id = std::move(*id);
  chunk.scope = std::move(*scope);
  chunk.text = std::move(*text);
  chunk.created_at = std::move(*created);
  chunk.pinned = *pinned != 0;
  chunk.chunk_tag = std::move(*tag);
  return chunk;
}

// Every live chunk whose trimmed text is one of `texts`, by text, each
// bucket in the order the rows come.
Result<std::map<std::string, std::vector<DedupChunk>>> buckets_of(db::Connection& c,
                                                                  const std::unordered_set<std::string>& texts) {
  // The trim and the live filter must match those in path_texts, or the lookup in `texts` would
  // miss. The path is not filtered on, so repeats inside one file meet in the same bucket as
  // repeats elsewhere.
  auto st = c.prepare(
      "SELECT id, COALESCE(scope,''), trim(text), COALESCE(created_at,''), COALESCE(pinned,0), "
      "COALESCE(chunk_tag,'') FROM memory_chunks "
      "WHERE archived = 0 AND invalid_at IS NULL AND trim(text) != ''");
  if (!st) return fail(st.error());
  std::map<std::string, std::vector<DedupChunk>> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto chunk = read_candidate(*st);
    if (!chunk) {
      // A row that cannot be read stays live and the scan goes on, whereas a failed step above
      // ends the whole call with an error.
      write_stderr_line("[absorb] skipped an unreadable chunk row: " + chunk.error().message());
      continue;
    }
    if (!texts.contains(chunk->text)) continue;
    // operator[] copies the text as the key before push_back moves the chunk away, so the key is
    // never taken from a moved-from string.
    out[chunk->text].push_back(std::move(*chunk));
  }
  return out;
}

// Supersedes every unpinned chunk of one bucket but the best; the count.
Result<std::uint64_t> absorb_bucket(db::Connection& c, const std::vector<DedupChunk>& bucket) {
  // A linear search for the top rank. The >= lets the later row win a tie, so the outcome then
  // depends on row order.
  std::size_t best = 0;
  for (std::size_t i = 1; i < bucket.size(); ++i)
    if (compare_canonical_rank(bucket[i], bucket[best]) >= 0) best = i;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < bucket.size(); ++i) {
    // A pinned loser is passed over entirely: it stays live, is not counted and does not hand on
    // its tag. A bucket with several pinned chunks therefore keeps more than one live row.
    if (i == best || bucket[i].pinned) continue;
    if (auto s = record_supersession(c, bucket[best].id, bucket[i].id, kReason); !s) return fail(s.error());
    inherit_tag(c, bucket[best].id, bucket[i].id);
    ++count;
  }
  return count;
}

Result<std::uint64_t> absorb_in(db::Connection& c, std::string_view path) {
  if (auto s = ensure_group_table(c); !s) return fail(s.error());
  ensure_supersession_columns(c);
  auto texts = path_texts(c, path);
  if (!texts) return fail(texts.error());
  // Stops before buckets_of, which walks the live rows of the whole table.
  if (texts->empty()) return std::uint64_t{0};
  auto buckets = buckets_of(c, *texts);
  if (!buckets) return fail(buckets.error());
  std::uint64_t total = 0;
  // std::map yields the buckets in text order, so the order of writes does not depend on hashing.
  // A bucket of one is a text with no readable repeat.
  for (const auto& [text, bucket] : *buckets) {
    if (bucket.size() < 2) continue;
    auto n = absorb_bucket(c, bucket);
    if (!n) return fail(n.error());
    total += *n;
  }
  return total;
}

}  // namespace

Result<std::uint64_t> absorb_exact_duplicates(db::Database& db, std::string_view path) {
  return db.with([&](db::Connection& c) -> Result<std::uint64_t> {
    auto absorbed = db::in_write_transaction<std::uint64_t>(c, [&](db::Connection& tx) { return absorb_in(tx, path); });
    // Runs after the transaction has returned, so a rolled-back call leaves the cache as it was.
    if (absorbed && *absorbed > 0) clear_prompt_cache(c);
    return absorbed;
  });
}

}  // namespace orv::memory::fact_groups
