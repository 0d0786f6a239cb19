/*
 * Reads single chunk rows and small facts about the stored memories for search, and turns raw
 * keyword ranks and vector blobs into numbers that can be scored. The one-row readers follow one
 * path: bind the single parameter, step once, then copy the columns into owned values, handing the
 * first failure to the caller. The head and tail readers do not step themselves; they expect a
 * statement already standing on a row and read its columns by position. No state is kept here
 * between calls, so what a reader returns depends on the statement's current row and the column
 * order of its SQL.
 */
#include "memory/search_db.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "memory/query_gates.h"
#include "memory/stderr_line.h"
#include "principal/principal.h"
#include "util/text.h"

namespace orv::memory::search {

namespace {

constexpr std::string_view kSelfPrefix = "principal:self:";

Status bind_one(db::Statement& stmt, std::string_view param) {
  // SQLite refuses new bindings on a statement that has stepped and was not reset, so the reset
  // comes first. It also lets a caller reuse one prepared statement for many ids.
  if (auto r = stmt.reset(); !r) return r;
  if (auto b = stmt.bind(1, param); !b) return b;
  // The statement layer has no parameter count; a second slot that binds
  // means the statement wants more than the one value given.
  if (stmt.bind_null(2)) return fail(Error("wrong number of parameters: the statement expects more than 1"));
  return {};
}

// Turns an empty result into an error with its own code, so that callers can tell a missing chunk
// from a failed read. Rows after the first are not looked at.
Status step_one(db::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(db::kNoRowsMessage), db::kNoRowsCode));
  return {};
}

}  // namespace

bool vectors_match_model(db::Database& db, std::string_view model) {
  return db.with([&](db::Connection& c) { return vault_vectors_match_model(c, model); });
}

std::optional<std::string> principal_filter(db::Connection& conn,
                                            const std::optional<std::string>& principal) {
  if (!principal) return std::nullopt;
  if (!principal::is_valid_principal_id(*principal)) {
    write_stderr_line("[mem-search] principal filter refused: " + util::quoted(*principal) +
                      " is not a principal id");
    return std::nullopt;
  }
  // The owner's filter matters only once someone else's memory is stored. The probe stops at the
  // first such row, and unowned rows do not count as another principal's.
  if (principal->size() >= kSelfPrefix.size() && principal->starts_with(kSelfPrefix)) {
    auto other = conn.query_exists(
        "SELECT 1 FROM memory_chunks WHERE principal_id IS NOT NULL AND principal_id != ?1 LIMIT 1",
        *principal);
    if (other && *other) return principal;
    return std::nullopt;
  }
  // Any other valid principal is filtered by at once, whatever is stored.
  return principal;
}

Result<std::tuple<std::vector<std::byte>, std::string, std::string>> read_source_row(
    db::Statement& stmt, std::string_view param) {
  if (auto b = bind_one(stmt, param); !b) return fail(b.error());
  if (auto s = step_one(stmt); !s) return fail(s.error());
  auto blob = stmt.read_blob(0);
  if (!blob) return fail(blob.error());
  auto path = stmt.read_text(1);
  if (!path) return fail(path.error());
  auto scope = stmt.read_text(2);
  if (!scope) return fail(scope.error());
  // The blob is only a view into the statement's current row, so its bytes are copied before the
  // statement can be stepped or reset.
  return std::tuple{std::vector<std::byte>(blob->begin(), blob->end()), std::move(*path),
                    std::move(*scope)};
}

double floored_similarity(double bm25) {
  // FTS5 ranks better matches with lower, negative values: -3.5 becomes 3.5, while 2.0 becomes -2
  // and is floored. NaN needs its own test because it compares false with 0.
  const double s = -bm25;
  if (std::isnan(s) || s < 0.0) return 0.0;
  return s;
}

void relative_keyword_similarity(std::vector<LegHit>& hits) {
  // Starting from 0 with a strict comparison keeps NaN and negative values from becoming the best.
  // Similarities 4, 1 and 0 end as 1, 0.25 and 0.
  double best = 0.0;
  for (const LegHit& h : hits) {
    if (h.similarity > best) best = h.similarity;
  }
  for (LegHit& h : hits) {
    // Also keeps the division below from ever having a zero divisor.
    if (best <= 0.0) {
      h.similarity = 1.0;
    } else {
      const double s = h.similarity / best;
      h.similarity = std::isnan(s) || s < 0.0 ? 0.0 : s;
    }
  }
}

Status read_leg_head(const db::Statement& stmt, LegHit& hit) {
  auto id = stmt.read_text(0);
  if (!id) return fail(id.error());
  auto path = stmt.read_text(1);
  if (!path) return fail(path.error());
  auto text = stmt.read_text(2);
  if (!text) return fail(text.error());
  // `hit` is changed only after all three reads succeeded, so a failure leaves it as it was.
  hit.chunk_id = std::move(*id);
  hit.path = std::move(*path);
  hit.text = std::move(*text);
  return {};
}

// When only the blob read fails, `hit` already holds the new id, path and text.
Result<std::span<const std::byte>> read_vector_leg_head(const db::Statement& stmt, LegHit& hit) {
  if (auto head = read_leg_head(stmt, hit); !head) return fail(head.error());
  return stmt.read_blob(3);
}

// Five columns in fixed order from `first` on. Tag, date and project may be NULL, and any nonzero
// pinned value counts as pinned. The age is not among them, so the caller sets recency_days
// itself.
Status read_leg_tail(const db::Statement& stmt, int first, LegHit& hit) {
  auto scope = stmt.read_text(first);
  if (!scope) return fail(scope.error());
  auto tag = stmt.read_optional_text(first + 1);
  if (!tag) return fail(tag.error());
  auto created = stmt.read_optional_text(first + 2);
  if (!created) return fail(created.error());
  auto pinned = stmt.read_int(first + 3);
  if (!pinned) return fail(pinned.error());
  auto project = stmt.read_optional_text(first + 4);
  if (!project) return fail(project.error());
  hit.scope = std::move(*scope);
  hit.chunk_tag = std::move(*tag);
  hit.created_at = std::move(*created);
  hit.pinned = *pinned != 0;
  hit.project_id = std::move(*project);
  return {};
}

Result<LegHit> read_key_leg_row(db::Statement& stmt, std::string_view chunk_id, double bm25) {
  if (auto b = bind_one(stmt, chunk_id); !b) return fail(b.error());
  if (auto s = step_one(stmt); !s) return fail(s.error());
  LegHit hit;
  if (auto head = read_leg_head(stmt, hit); !head) return fail(head.error());
  // Column 3 holds the age, so the tail starts at 4.
  if (auto tail = read_leg_tail(stmt, 4, hit); !tail) return fail(tail.error());
  hit.recency_days = stmt.column_double(3);
  // The rank comes from the caller because this statement looks the chunk up by id.
  hit.similarity = floored_similarity(bm25);
  return hit;
}

std::optional<std::string> group_key(const std::string& chunk_id,
                                     const std::unordered_map<std::string, std::string>& representative,
                                     const std::unordered_set<std::string>& exempt) {
  if (exempt.contains(chunk_id)) return std::nullopt;
  // With a mapped to r, both a and r give the key r, since r has no entry and stands for itself.
  // Only one lookup is made; a chain of representatives is not followed.
  if (auto it = representative.find(chunk_id); it != representative.end()) return it->second;
  return chunk_id;
}

std::vector<float> decode_embedding(std::span<const std::byte> blob) {
  std::vector<float> out;
  out.reserve(blob.size() / 4);
  for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
    // Built byte by byte, so neither the host's byte order nor the blob's alignment matters: 00 00
    // 80 3f becomes 0x3f800000, which is 1.0f.
    std::uint32_t bits = static_cast<std::uint32_t>(blob[i]) |
                         (static_cast<std::uint32_t>(blob[i + 1]) << 8) |
                         (static_cast<std::uint32_t>(blob[i + 2]) << 16) |
                         (static_cast<std::uint32_t>(blob[i + 3]) << 24);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

}  // namespace orv::memory::search
