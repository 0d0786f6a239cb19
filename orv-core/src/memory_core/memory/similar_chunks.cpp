// The similar-chunks probe: one pass over the live stored vectors of the
// source chunk's model, scored against the source chunk's own vector.
#include "memory/similar_chunks.h"

#include <algorithm>

#include "memory/search_db.h"
#include "memory/search_switches.h"
#include "memory/vector_legs.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::memory::search {

namespace {

constexpr std::size_t kSnippetChars = 140;

// The inner join yields no row for an unknown id and none for a chunk without a vector, which is
// why vector_search reports both cases in one message.
constexpr std::string_view kSourceSql =
    "SELECT me.embedding, mc.path, COALESCE(mc.scope, 'web') FROM memory_chunks mc JOIN memory_embeddings me "
    "ON mc.id = me.chunk_id WHERE mc.id = ?1";

// The source's model decides which stored vectors may be compared with it.
constexpr std::string_view kCandidateSql =
    "SELECT mc.id, mc.path, mc.text, me.embedding, COALESCE(mc.scope, 'web') AS scope, mc.project_id "
    "FROM memory_chunks mc JOIN memory_embeddings me ON mc.id = me.chunk_id "
    "WHERE mc.id != ?1 AND mc.text NOT LIKE '[SUPERSEDED]%' AND mc.text NOT LIKE '- [SUPERSEDED]%' "
    "AND (mc.invalid_at IS NULL OR mc.invalid_class IN ('duplicate', 'replaced')) "
    "AND (mc.archived = 0 OR mc.pinned = 1) "
    "AND me.model = (SELECT src.model FROM memory_embeddings src WHERE src.chunk_id = ?1)";

}  // namespace

// The colon is part of the prefix, so a bare "import" is "yours". The returned views point at
// string literals and outlive the argument.
std::string_view provenance_class(std::string_view scope) {
  if (scope.starts_with("import:")) return "imported";
  if (scope.starts_with("capture:")) return "captured";
  return "yours";
}

// Loads the source row, steps once through the candidates, collects those that pass the filters
// and the floor, then sorts and cuts to k. The work therefore grows with the number of candidates,
// not with k. A failed read of one row fails the whole call, with no partial list.
Result<std::vector<SimilarChunk>> vector_search(db::Connection& conn, std::string_view chunk_id, std::size_t k,
                                                double min_cos, bool exclude_same_file, bool same_scope_only,
                                                const std::optional<std::string>& project) {
  auto src_st = conn.prepare(kSourceSql);
  if (!src_st) return fail(src_st.error());
  auto source = read_source_row(*src_st, chunk_id);
  if (!source) {
    return fail(Error("chunk '" + std::string(chunk_id) + "' has no embedding or does not exist: " +
                      source.error().message()));
  }
  const std::vector<float> source_vec = decode_embedding(std::get<0>(*source));
  // Refers into source, which must stay alive and unmoved until the loop ends.
  const std::string& source_path = std::get<1>(*source);
  const std::string_view source_class = provenance_class(std::get<2>(*source));
  // Read once, so the switch cannot change between rows of one search.
  const bool project_applies = project && project_hard_filter_enabled();

  auto st = conn.prepare(kCandidateSql);
  if (!st) return fail(st.error());
  // The one bound id serves twice in the query: to leave the source itself out and to look up its
  // model.
  if (auto b = st->bind(1, chunk_id); !b) return fail(b.error());

  std::vector<SimilarChunk> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    LegHit row;
    // Takes the leading columns, and the two behind them are read by index below, so the order of
    // the select list must match.
    auto blob = read_vector_leg_head(*st, row);
    if (!blob) return fail(blob.error());
    auto scope = st->read_text(4);
    if (!scope) return fail(scope.error());
    auto row_project = st->read_optional_text(5);
    if (!row_project) return fail(row_project.error());

    // The text filters come before the vector is decoded, so a row they drop costs no cosine.
    if (exclude_same_file && row.path == source_path) continue;
    const std::string_view cls = provenance_class(*scope);
    if (same_scope_only && cls != source_class) continue;
    if (project_applies && *row_project && **row_project != *project) continue;
    const double sim = cosine_similarity(source_vec, decode_embedding(*blob));
    if (sim < min_cos) continue;
    // cls views a literal, so moving the scope out just before it is copied does not disturb it.
    out.push_back(SimilarChunk{std::move(row.chunk_id), std::move(row.path), std::move(*scope), std::string(cls),
                               util::first_chars(row.text, kSnippetChars), sim});
  }

  // Equal scores fall to the chunk id, which keeps the result independent of the order SQLite
  // returns rows in.
  std::stable_sort(out.begin(), out.end(), [](const SimilarChunk& a, const SimilarChunk& b) {
    if (a.similarity > b.similarity) return true;
    if (b.similarity > a.similarity) return false;
    return a.chunk_id < b.chunk_id;
  });
  // Cut only after sorting, as the best match may be the last row read.
  if (out.size() > k) out.resize(k);
  return out;
}

}  // namespace orv::memory::search
