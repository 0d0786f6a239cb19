// The field readers of the workflow, skill, continuity, agents, rules,
// schedule and hook groups (see readers.h).
#include "cli/commands/routing.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::WorkflowCommand&);
template void FieldReader::group(cmd::SkillCommand&);
template void FieldReader::group(cmd::ContinuityCommand&);
template void FieldReader::group(cmd::AgentsCommand&);
template void FieldReader::group(cmd::RulesCommand&);
template void FieldReader::group(cmd::ScheduleCommand&);
template void FieldReader::group(cmd::HookCommand&);

}  // namespace orv::cli
