// The field readers of the top-level command groups, compiled once per run
// of commands (the other files of this folder) instead of all in the unit
// that reads the whole line (cli/parse_cli_matches.cpp), which includes this
// header and only calls them. A group's nested groups are read inside its
// own reader.
//
// A group missing from this list still reads correctly: it is compiled
// where it is used. A group listed here must also be instantiated in the
// file of its run, or the program does not link.
#pragma once

#include "cli/command_value.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

// connection.cpp
extern template void FieldReader::group(cmd::WorkspaceCommand&);
extern template void FieldReader::group(cmd::InterviewCommand&);
extern template void FieldReader::group(cmd::IntegrationsCommand&);
// server_memory.cpp
extern template void FieldReader::group(cmd::CredentialsCommand&);
extern template void FieldReader::group(cmd::DaemonCommand&);
extern template void FieldReader::group(cmd::WorkerCommand&);
// mem.cpp
extern template void FieldReader::group(cmd::MemCommand&);
// routing.cpp
extern template void FieldReader::group(cmd::WorkflowCommand&);
extern template void FieldReader::group(cmd::SkillCommand&);
extern template void FieldReader::group(cmd::ContinuityCommand&);
extern template void FieldReader::group(cmd::AgentsCommand&);
extern template void FieldReader::group(cmd::RulesCommand&);
extern template void FieldReader::group(cmd::ScheduleCommand&);
extern template void FieldReader::group(cmd::HookCommand&);
// reports.cpp
extern template void FieldReader::group(cmd::BrandCommand&);
extern template void FieldReader::group(cmd::CloudCommand&);
extern template void FieldReader::group(cmd::HomeCommand&);
// diagnostics.cpp
extern template void FieldReader::group(cmd::ServiceCommand&);
// catalogue.cpp
extern template void FieldReader::group(cmd::RecipeCommand&);
// serving.cpp
extern template void FieldReader::group(cmd::McpCommand&);
extern template void FieldReader::group(cmd::ConversationCommand&);
extern template void FieldReader::group(cmd::BoardCommand&);
extern template void FieldReader::group(cmd::LensesCommand&);

}  // namespace orv::cli
