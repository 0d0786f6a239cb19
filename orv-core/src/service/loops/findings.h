// The findings store: rows of `loop_findings` in orv-core.db, one per
// derived id, so that a repeated observation updates one row. Writing,
// listing, resolving and expiring findings. Each call runs on the caller's
// thread and holds the Database's lock for its statement(s).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loops/finding.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::loops::findings {

// First 16 lower-case hex digits of the SHA-256 of "loop|subject|bucket"
// (untrimmed). Pure.
std::string finding_id(std::string_view loop_name, std::string_view subject,
                       std::string_view bucket);

// Inserts the finding or, for an existing id, renews it (open again, last
// seen now, occurrences + 1, content replaced, resolution cleared). The
// evidence is the finding's JSON text, refused when blank or "{}" once
// trimmed. The id, or the refusal / database message as the error.
Result<std::string> upsert_finding(db::Database& core, const LoopFinding& finding);
// The same with the evidence as a JSON value: null, an empty array and an
// empty object are refused; a string is taken as JSON text already
// written; anything else is stored as compact JSON.
Result<std::string> upsert_finding(db::Database& core, LoopFinding finding,
                                   const nlohmann::json& evidence);

// Open findings by severity rank (critical, warn, notice, the rest), newest
// last_seen first, at most `limit`; bucket empty, evidence that does not
// parse read as "null".
Result<std::vector<LoopFinding>> list_open_findings(db::Database& core, std::int64_t limit);

// Resolves the live (open or acknowledged) finding `id` with `resolution`.
// True when a row changed.
Result<bool> resolve_finding(db::Database& core, std::string_view id, std::string_view resolution);

// Resolves ("auto") every live finding of `loop_name` whose subject is not
// among `current_subjects`. The number resolved.
Result<std::int64_t> resolve_absent(db::Database& core, std::string_view loop_name,
                                    std::span<const std::string> current_subjects);

// Resolves with `resolution` the live findings of `loop_name` about
// `subject`, whatever their bucket. The number resolved.
Result<std::int64_t> resolve_subject(db::Database& core, std::string_view loop_name,
                                     std::string_view subject, std::string_view resolution);

// Expires ("expired") every live finding last seen more than 30 days ago.
// The number expired.
Result<std::int64_t> expire_findings(db::Database& core);

}  // namespace orv::loops::findings
