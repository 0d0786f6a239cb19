// Captures the workflow state of a skill from a query's output, so that the
// next turn (a bare number) can continue the skill's workflow: the skill's
// actions file first, then a single inline action block, then numbered
// ones. A multi-phase workflow's raw action blocks are replaced in the
// output by the menu of its first stopping point.
//
// Writes `.orv/workspace/workflow_state.json` or
// `.orv/workspace/workflow_multi_state.json` below the current working
// folder; never deletes either. A failed save is a warning line on standard
// error; the output is still returned.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/workflow.h"

namespace orv::db {
class Database;
}

namespace orv::brain_loader {

// The skill named by the output's first "# SKILL: <name>" header (any
// letter case), or "detected" when it has none.
std::string detect_skill_name(std::string_view output);

// Whether a name taken from a tool's output may choose a file: letters,
// digits, "-", "_" and "." only, not empty, no leading ".". Any other name
// is only stored; the output's inline blocks decide the workflow.
bool plain_skill_name(std::string_view name);

// The stopping points of a skill's actions file; none when it has none.
using ActionsLookup = std::function<std::optional<std::vector<::orv::workflow::StoppingPoint>>(
    std::string_view skill_name)>;

// Captures the state from `output` (changed in place for a multi-phase
// workflow). `topic` is the query; `db` (may be null: no actions file) is
// where the skill's actions file is looked up.
void capture_workflow_state(std::string& output, std::string_view topic, db::Database* db);
// The same over another source of actions files (asked only for plain
// names).
void capture_workflow_state(std::string& output, std::string_view topic,
                            const ActionsLookup& lookup);

}  // namespace orv::brain_loader
