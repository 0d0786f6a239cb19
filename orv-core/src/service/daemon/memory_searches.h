// The body of the socket's "search" command, run on the daemon's blocking
// pool (the prompt hook's own search is prompt_hook/prompt_search.h).
//
// One-shot, keeping nothing between calls; it shares the database handle
// with other tasks, each statement taking the handle's lock only for itself.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "memory_cache/search_with_cache.h"
#include "util/error.h"

namespace orv::daemon {

using memory_cache::Hits;

// The "search" command's request as the dispatch hands it over (the limit
// already brought into 1…50).
struct SearchRequest {
  std::string query;
  std::size_t top_k = 10;
  std::optional<std::string> scope;
  std::optional<std::string> project;
  bool fast = false;
  bool include_archived = false;
  std::optional<std::string> principal;
  std::shared_ptr<db::Database> db;
};

// The search command's body: the memory search with the exact limit, then
// only the hits of the request's principal, in search order.
Result<Hits> search_task(const SearchRequest& request);

}  // namespace orv::daemon
