// The reads of memory.db a MEMORY.md rendering stands on (the candidate
// facts, the open contradictions) and the selections made from them. Each
// read takes the Database's lock for its whole statement and opens no
// transaction; rows that cannot be read are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "memory_render/render_text.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::render {

// One candidate fact of a rendering.
struct RenderCandidate {
  std::int64_t rowid = 0;
  std::string id;
  std::string text;
  std::optional<std::string> chunk_tag;  // as stored
  std::optional<std::int64_t> importance;
  std::optional<std::string> project_id;  // none: a global fact
  std::optional<std::string> date;        // COALESCE(valid_at, created_at), as stored
  bool pinned = false;
};

// A candidate with its rank score.
using ScoredCandidate = std::pair<const RenderCandidate*, double>;

// Up to 1200 live facts that are pinned, or global or of `project_id`, and
// that are pinned or of importance 7+ or carry a durable tag; imported,
// captured and superseded facts left out. Pinned first, then the project's,
// then by importance and date, newest first. A failed prepare is the error.
Result<std::vector<RenderCandidate>> load_candidates(db::Database& memory_db,
                                                     const std::optional<std::string>& project_id);

// Each side of an open contradiction -> the other side's text; the first
// text met for an id wins. A failed prepare is the error.
Result<ContradictionMap> open_contradiction_notes(db::Database& memory_db);
inline Result<ContradictionMap> open_contradiction_texts(db::Database& memory_db) {
  return open_contradiction_notes(memory_db);
}

// The candidates whose tag files under "Boundaries", in input order.
std::vector<const RenderCandidate*> boundary_candidates(std::span<const RenderCandidate* const> candidates);

// Days since the Unix epoch of a "%Y-%m-%d %H:%M:%S" UTC text; nothing when
// it does not read that way (a "T" separator does not).
std::optional<double> epoch_days(std::string_view date);

// Whether `date` reads and is at most 7.0 days before `now_days`.
bool is_recent(double now_days, const std::optional<std::string>& date);

// The candidates of `project` then of `global`, in list order, that are
// recent at `now_days`.
std::vector<const RenderCandidate*> select_whats_new(double now_days, std::span<const ScoredCandidate> project,
                                                     std::span<const ScoredCandidate> global);

}  // namespace orv::memory::render
