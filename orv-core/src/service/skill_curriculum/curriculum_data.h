// The data routines of the practice curriculum: failed routed prompts from
// the signal log, the noise filter, one representative text per group, and
// the practice queue's insert and status update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_curriculum {

// A recurring capability gap: its representative text (at most 120
// characters) and how many failure texts it was mined from (2 or more).
struct CurriculumGap {
  std::string label;
  std::size_t source_size = 0;
  friend bool operator==(const CurriculumGap&, const CurriculumGap&) = default;
};

// The excerpts of routed prompts that fired a signal and then timed out or
// hit a worker error, non-empty, in the order SQLite returns them.
Result<std::vector<std::string>> failure_signal_prompts(db::Database& db);

// Keeps, in order and unchanged, the texts that once trimmed are not empty,
// hold no "__orv_worker_warmup" and do not start with "[curriculum]".
void drop_noise_texts(std::vector<std::string>& texts);

// One gap per group of at least two members, in group order: the member
// with the most bytes (the later one on a tie) cut to its first 120
// characters, and the member count. Positions index `texts`.
std::vector<CurriculumGap> gap_representatives(std::span<const std::vector<std::size_t>> groups,
                                               std::span<const std::string> texts);

// Queues a practice task unless its gap hash is queued already; true when
// a row was added. An existing row keeps its prompt, size and status.
Result<bool> insert_practice_gap(db::Database& db, std::string_view gap_hash,
                                 std::string_view gap_label, std::string_view practice_prompt,
                                 std::int64_t source_size);

// Sets a task's status and last outcome (NULL when none) and stamps
// enqueued_at; the number of rows changed (0 for an unknown id).
Result<std::int64_t> update_practice_status(db::Database& db, std::int64_t id,
                                            std::string_view status,
                                            std::optional<std::string_view> last_outcome);

}  // namespace orv::skill_curriculum
