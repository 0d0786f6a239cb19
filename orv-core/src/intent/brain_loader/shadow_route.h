// The semantic router run in shadow beside the brain loader's keyword
// routing: for one routed sentence it makes its own decision from the
// routing keywords (and, when switched on, from the stored intent
// embeddings), compares it with the brain loader's own matches, and leaves
// one `router_v2_shadow` row and one "[router-v2-shadow]" line on standard
// error. It changes nothing the brain loader does and never fails.
//
// Runs on the caller's thread; each statement takes the Database's lock for
// itself only. Thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "brain_loader/records.h"
#include "router_v2/route_outcome.h"

namespace orv::db {
class Database;
}

namespace orv::brain_loader {

// The semantic router's keyword candidates for `query`: mappings of active
// or unregistered servers whose keyword scores in the lower-cased query,
// only the top-priority rows of each keyword, one candidate per (server,
// tool) (the first made stands), best first with ties in keyword order. A
// query that cannot run, or a row that does not read, gives no candidate.
std::vector<router_v2::RouteCandidate> shadow_keyword_candidates(db::Database& db,
                                                                 std::string_view query);

// The whole shadow comparison of `query` against the brain loader's
// `v1_matches` (best first; empty when it found none).
void shadow_route(db::Database& db, std::string_view query, const std::vector<IntentMatch>& v1_matches);

}  // namespace orv::brain_loader
