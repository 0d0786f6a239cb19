// The grade of an answer that a scheduled task gave from memory: whether
// every chunk it cites ("[chunk:<id>]") still exists, whether its claim
// lines carry a source, and the run status that follows. Never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

struct CitationAudit {
  std::string status;  // "did_the_job", "degraded" or "could_not"
  std::optional<std::string> reason;
  std::uint64_t cited = 0;     // distinct ids cited
  std::uint64_t resolved = 0;  // of those, the ones naming a live chunk
  std::vector<std::string> missing;  // in citation order
  std::uint64_t attributed_lines = 0;
  std::uint64_t claim_lines = 0;
  friend bool operator==(const CitationAudit&, const CitationAudit&) = default;
};

// Keys in field order; a missing reason is null.
nlohmann::ordered_json to_json(const CitationAudit& audit);

// The distinct chunk ids cited in `answer`, in order of first citation. An
// unclosed "[chunk:" ends the scan.
std::vector<std::string> cited_chunk_ids(std::string_view answer);

// The audit of `answer`, or nothing when it cites no chunk and the task
// neither declared nor called the entity lookup (`lookup_used`). An answer
// opening with NOTHING_TO_REPORT did the job whatever it cites.
std::optional<CitationAudit> audit_citations(db::Database& memory, std::string_view answer, bool lookup_used);

}  // namespace orv::memory::entities
