// The daemon search command's job when the search names no member or hub
// principal: a continuity recall (or recall as of an instant) over the one
// memory connection the command picked. Runs on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/search_result.h"
#include "util/error.h"

namespace orv::memory_search {

struct SearchJob {
  std::string query;
  std::optional<std::string> scope;
  std::optional<std::string> project;
  std::optional<std::string> as_of;
  db::DatabasePtr db;
  std::uint64_t top_k = 0;
  bool fast = false;
  bool include_archived = false;
};

// The recall's hits, or its error unchanged. Consumes the job, releasing
// its handle when done.
Result<std::vector<orv::memory::SearchResult>> search_job(SearchJob job);

}  // namespace orv::memory_search
