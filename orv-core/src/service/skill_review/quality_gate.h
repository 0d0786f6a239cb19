// The quality gate over the self-made skills that are still on: each is
// judged again against the recorded asks behind it, and with `apply` the
// failing ones (never a trusted one) are retired, never deleted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

struct GateRow;

// `skill quality-gate`: reads gateway.db read-only; reports, or retires with
// `apply`.
Status quality_gate(db::Database& db, bool apply, const skills_registry::TextSink& out);

// The verdict over the trajectories behind one skill: the reasons it fails,
// in rule order; empty when it passes. `real_asks` receives the count of
// real asks.
std::vector<std::string> gate_reasons(const std::vector<GateRow>& rows, std::size_t& real_asks);

// The selection condition for a skill's trajectories: the integer
// "trajectory_ids" of its provenance, else its proposed_skill name (bound
// as ?1; the returned flag tells which).
std::string gate_condition(const std::optional<std::string>& provenance, bool& binds_name);

}  // namespace orv::skill_proposer
