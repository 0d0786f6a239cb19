// The watch kinds: a health check probes one URL against an expected
// status; a memory query counts memory.db's full-text matches of a pattern
// against a threshold. Findings are messages beginning "ALERT".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "sqlite/sqlite.h"
#include "util/error.h"

namespace orv::scheduler {

struct HealthCheckPayload {
  std::string url;
  std::uint16_t expected_status = 200;
};
HealthCheckPayload read_health_check_payload(std::string_view payload);

struct MemoryQueryPayload {
  std::string pattern;
  std::uint64_t threshold = 5;
};
MemoryQueryPayload read_memory_query_payload(std::string_view payload);

// memory.db opened read-only (creating nothing), waiting up to 5 s on a
// file another connection holds.
Result<sqlite::Connection> open_memory_db_readonly(const std::filesystem::path& path);

// COUNT(*) of memory_fts rows matching `pattern` (FTS5 syntax, bound).
Result<std::int64_t> count_memory_matches(sqlite::Connection& conn, std::string_view pattern);

}  // namespace orv::scheduler
