// Drafting one recurring intent: the trajectories behind an ask the person
// keeps making become an inert draft skill under skills/autonomous/<name>/
// (SKILL.md with its inline AGENT_ACTIONS block, and actions.json), a
// registry row in state "draft", marks on the gateway's trajectories and,
// when the draft starts with a list-shaped call, a disabled automation.
// The dry run prints the same decisions and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skill_proposer/slot_argument.h"
#include "skill_proposer/trajectories.h"
#include "skills_registry/text_sink.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::skill_proposer {

struct RecurrenceInputs {
  std::string intent;                       // as the caller words it; may hold "[curriculum]"
  std::string shape_hash;                   // the representative's steps_shape_hash
  std::vector<TrajectoryStep> steps;        // the representative's steps
  std::vector<std::int64_t> trajectory_ids; // every trajectory behind the intent (N = size)
  std::vector<SlotArgument> topic_arguments;  // values become "{{TOPIC}}"
  // Addressee and amount arguments of the changing steps; worked out from the
  // steps when absent. Handed in (even empty), script-like steps stay.
  std::optional<std::vector<SlotArgument>> envelope;
  bool dry_run = false;
};

struct RecurrenceProposal {
  enum class Kind { NoReplayableSteps, Covered, Exists, Drafted, DryRun };
  Kind kind = Kind::NoReplayableSteps;
  std::string name = {};            // Exists, Drafted (and DryRun: the name it would use)
  std::string description = {};     // Drafted (and DryRun)
  bool has_actions = false;         // Drafted: a step waits behind an approval
  std::string covering_skill = {};  // Covered
};

// Proposes one draft for the intent, printing every message to `out` in
// order. Errors: a failed write to `out`, the registry insert, a folder or
// file write (the registry row is then taken back).
Result<RecurrenceProposal> propose_from_recurrence(db::Database& db, sqlite::Connection& gateway,
                                                   const RecurrenceInputs& in,
                                                   const skills_registry::TextSink& out);

// The envelope worked out from parameterized steps: for each step whose tool
// is not read-only and whose args are an object, each key (ascending) whose
// ASCII lower-cased form names an addressee or an amount.
std::vector<SlotArgument> envelope_from_steps(std::span<const TrajectoryStep> steps);

}  // namespace orv::skill_proposer
