// The brain loader's own reading of its keyword matches as one routing
// decision (confident, ambiguous or no match), in the vocabulary of the
// semantic router so that the two can be compared in shadow.
//
// Pure; thread-safe.
#pragma once

#include <vector>

#include "brain_loader/records.h"
#include "router_v2/route_outcome.h"

namespace orv::brain_loader {

struct MatchClassification {
  router_v2::RouteKind kind = router_v2::RouteKind::NoMatch;
  std::vector<IntentMatch> matches;  // the first is the choice; empty for NoMatch
};

// `matches` best first, as the keyword routing ranks them. In order: none is
// no match; the best "qc_load_skill" match at 0.5 or more (the later on
// ties) is confident alone; with `multi`, two or more matches all at 0.5 or
// more on distinct (server, tool) are confident together; a first match
// below 0.3 is no match. Otherwise the leading run whose confidences step
// down by at most 0.1 at a time, less the members below 0.3 at its end,
// decides: one member, or a lead of more than 0.15, is confident with the
// first; a closer run is ambiguous, or confident with the first under
// `prefer_top`.
MatchClassification classify_matches(const std::vector<IntentMatch>& matches, bool prefer_top,
                                     bool multi);

}  // namespace orv::brain_loader
