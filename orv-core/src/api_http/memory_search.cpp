/*
 * Gives the search functions bodies that do no work: the search finds no hits, the debug log
 * writes nothing and the unaccounted time is 0, whatever the arguments. The parameters are unnamed
 * because none is read, so the database is never touched.
 */
#include "api_http/memory_search.h"

namespace orv::api_http::routes::memory {

std::vector<orv::memory::SearchResult> run_search(db::Database&, std::string_view, std::size_t,
                                                  const std::optional<std::string>&,
                                                  const std::optional<std::string>&, bool, bool,
                                                  bool, bool, const std::optional<std::string>&) {
  return {};
}

void log_search_debug(std::size_t, unsigned __int128, unsigned __int128, unsigned __int128,
                      unsigned __int128, unsigned __int128, unsigned __int128, unsigned __int128,
                      std::size_t, std::span<const orv::memory::SearchResult>, bool) {}

std::uint64_t unaccounted_ms(std::uint64_t, std::uint64_t,
                             const orv::memory::search::SearchTimings&) {
  return 0;
}

}  // namespace orv::api_http::routes::memory
