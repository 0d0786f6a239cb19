// The contradiction judge: settles queued "candidate" rows one by one,
// oldest first. Noise pairs are dismissed without a call; every other pair
// goes to the LLM, whose verdict makes the row "open", "no_conflict" or,
// for a newer state of a changing fact, "superseded" with the older chunk
// hidden behind the newer one.
//
// Each database step takes the Database lock for that step only; the LLM
// call runs with no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/contradiction_verdict.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::contradictions {

// One queued row as the judge reads it.
struct JudgeCandidate {
  std::int64_t id = 0;
  std::string import_text;
  std::string native_text;
  std::string import_scope;  // "" when the row has none
  std::string native_scope;
  std::string import_chunk_id;
  std::string native_chunk_id;
  // created_at of each chunk; absent when the chunk is gone or has none.
  std::optional<std::string> import_recorded_at;
  std::optional<std::string> native_recorded_at;
  friend bool operator==(const JudgeCandidate&, const JudgeCandidate&) = default;
};

// Ensures the queue tables, then the first `limit` "candidate" rows by id.
Result<std::vector<JudgeCandidate>> load_candidates(db::Database& db, std::uint64_t limit);
// Ensures the queue tables, then the number of "candidate" rows.
Result<std::int64_t> count_candidates(db::Database& db);

// Judges at most `limit` candidates; the report counts loaded candidates,
// calls, outcomes and failures. A database error ends the run.
Result<ContradictionReport> judge_candidates(db::Database& db,
                                             const config::memory_config::MemoryConfig& config,
                                             std::uint64_t limit);

// "ephemeral", "fixture" or "scan_doc" when the pair is noise (import side
// first in each test), else nothing. Never fails.
std::optional<std::string_view> candidate_noise_label(db::Database& db, std::string_view import_chunk_id,
                                                      std::string_view import_text,
                                                      std::string_view native_chunk_id,
                                                      std::string_view native_text);

// Settles the row as "no_conflict" now, only while it is "candidate".
Status dismiss_candidate(db::Database& db, std::int64_t id);

// One verdict to store for one candidate.
struct VerdictWrite {
  std::int64_t id = 0;
  std::string_view import_chunk_id{};
  std::string_view native_chunk_id{};
  std::optional<std::string_view> import_recorded_at{};
  std::optional<std::string_view> native_recorded_at{};
  bool supersession = false;
  bool contradiction = false;
  std::optional<std::string_view> slot{};
  std::optional<std::string_view> import_value{};
  std::optional<std::string_view> native_value{};
};

struct VerdictOutcome {
  bool superseded = false;  // settled "superseded", the older chunk hidden
  bool confirmed = false;   // settled "open"
  friend bool operator==(const VerdictOutcome&, const VerdictOutcome&) = default;
};

// Stores the verdict in one write transaction, only while the row is still
// "candidate" (a row settled meanwhile is left alone and the outcome is
// still reported). A supersession with two distinct recorded times hides
// the earlier chunk behind the later one ("conflict judge: superseded by
// newer") unless the earlier chunk is pinned, in which case the row is
// "open" for the person to decide; equal, blank or missing times make it
// "open" too. When the supersession cannot be written, a line goes to
// standard error, nothing is stored and both flags stay false. Only the
// row update's error (or the transaction's) is returned.
Result<VerdictOutcome> write_verdict(db::Database& db, const VerdictWrite& verdict);

}  // namespace orv::memory::contradictions
