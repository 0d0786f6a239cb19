// The small reads next to the search legs that touch memory.db directly:
// whether the stored vectors are all of one model, the principal filter the
// legs apply, two one-row readers, the collapse key and blob decoding.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "memory/search_candidate.h"
#include "util/error.h"

namespace orv::memory::search {

// Whether every stored chunk vector and question key was made by `model`
// (vault_vectors_match_model under the lock of `db`): a failed count
// answers false; a vault without the question-key table counts its keys as
// clean.
bool vectors_match_model(db::Database& db, std::string_view model);

// The principal the legs filter by: none without a principal, for a text
// that is no principal id (refused, with a line on standard error), and for
// the owner's own principal while no memory of another principal is stored.
std::optional<std::string> principal_filter(db::Connection& conn,
                                            const std::optional<std::string>& principal);

// One row of the similar-chunks probe: (embedding, path, scope).
Result<std::tuple<std::vector<std::byte>, std::string, std::string>> read_source_row(
    db::Statement& stmt, std::string_view param);

// A keyword hit's similarity: the negated bm25, 0 for NaN or below 0.
double floored_similarity(double bm25);

// Rescales the similarities of one keyword leg's hits so that the best hit
// scores 1 and the others keep their ratio to it. FTS5 clamps a term's idf
// to almost nothing once the term is in half the rows or more, so in a
// small memory (one matching chunk of one or two) the raw value is about
// 1e-6 and says nothing about the match; relative to the best of the set
// it does. When no hit has a positive value every hit scores 1: each is a
// match as good as the others.
void relative_keyword_similarity(std::vector<LegHit>& hits);

// Columns 0-2 of a leg's chunk read (mc.id, mc.path, mc.text) into `hit`.
Status read_leg_head(const db::Statement& stmt, LegHit& hit);

// read_leg_head, then column 3: the chunk's stored vector, as the blob it
// is stored in (valid until the statement steps again).
Result<std::span<const std::byte>> read_vector_leg_head(const db::Statement& stmt, LegHit& hit);

// The items of kLegSelectTail after recency_days (scope, chunk_tag,
// created_at, pinned, project_id), from column `first` on, into `hit`.
Status read_leg_tail(const db::Statement& stmt, int first, LegHit& hit);

// One row of the question-key leg's chunk fetch, bound to the chunk id; the
// hit's similarity is the negated bm25, floored at 0.
Result<LegHit> read_key_leg_row(db::Statement& stmt, std::string_view chunk_id, double bm25);

// The key a candidate collapses under: none for an exempt chunk, else its
// representative, else the chunk itself.
std::optional<std::string> group_key(const std::string& chunk_id,
                                     const std::unordered_map<std::string, std::string>& representative,
                                     const std::unordered_set<std::string>& exempt);

// Little-endian float32s of a stored embedding; a trailing partial group is
// ignored.
std::vector<float> decode_embedding(std::span<const std::byte> blob);

}  // namespace orv::memory::search
