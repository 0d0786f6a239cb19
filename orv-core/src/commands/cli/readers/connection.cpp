// The field readers of the workspace, interview and integrations groups (see readers.h).
#include "cli/commands/connection.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::WorkspaceCommand&);
template void FieldReader::group(cmd::InterviewCommand&);
template void FieldReader::group(cmd::IntegrationsCommand&);

}  // namespace orv::cli
