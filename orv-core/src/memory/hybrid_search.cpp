/*
 * These search entry points answer with constants and leave their connection, parameters and
 * timings untouched. Each search returns an empty list, the principal filter is
 * default-constructed and the model counts as ready, so callers see an ordinary search without
 * hits, not an error.
 */
#include "memory/hybrid_search.h"

#include "db/database.h"

namespace orv::memory::search {

PrincipalFilter effective_principal_filter(sqlite::Connection&, const std::optional<std::string>&) {
  return {};
}

std::vector<SearchResult> hybrid_search(sqlite::Connection&, const HybridSearchParams&,
                                        SearchTimings&) {
  return {};
}

std::vector<SearchResult> hybrid_search_locked(db::Database&, const HybridSearchParams&,
                                               SearchTimings&) {
  return {};
}

std::vector<SearchResult> keyword_search_locked(db::Database&, const std::optional<std::string>&,
                                                std::string_view, std::size_t, bool,
                                                const std::optional<std::string>&) {
  return {};
}

bool query_model_ready(db::Database&) { return true; }

}  // namespace orv::memory::search
