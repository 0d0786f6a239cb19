// The socket's "search" command body; see memory_searches.h.
#include "daemon/memory_searches.h"

#include "memory/search_result.h"
#include "memory_search/recall.h"
#include "memory_search/search.h"

namespace orv::daemon {

Result<Hits> search_task(const SearchRequest& request) {
  db::Database& db = *request.db;
  // Score breakdowns on, and the limit exact: the dispatch already fixed
  // it, so ORV_MEMORY_TOP_K must not replace it.
  Hits hits = memory_search::search(db, request.query, request.top_k, request.scope,
                                    request.project, /*explain=*/true, request.fast,
                                    /*browse=*/true, request.include_archived, request.principal);
  if (request.principal)
    memory_search::filter_to_principal(db, hits, *request.principal);
  return hits;
}

}  // namespace orv::daemon
