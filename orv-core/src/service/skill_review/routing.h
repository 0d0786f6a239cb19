// Re-weighting of the automatic trigger routes of self-made skills from how
// their automatically routed prompts ended: succeeders climb towards 60,
// failers sink towards 20; routes at 80 and above are never touched.
#pragma once

#include <cstdint>
#include <optional>

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// The blended success rate of one run: this run's successes over its
// decided routes, weighted 0.4 against a stored rolling rate (0.6) when
// there is one.
double blended_route_rate(std::int64_t successes, std::int64_t failures,
                          std::optional<double> stored_rate);

// 20 + 40 × rate, rounded half away from zero, kept within 20..60.
std::int32_t priority_for_rate(double rate);

// `skill optimize-routing`: a dry run prints the changes and writes nothing.
Status optimize_routing(db::Database& db, bool dry_run, const skills_registry::TextSink& out);

}  // namespace orv::skill_proposer
