// The field readers of the mcp, conversation, board and lenses groups (see readers.h).
#include "cli/commands/serving.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::McpCommand&);
template void FieldReader::group(cmd::ConversationCommand&);
template void FieldReader::group(cmd::BoardCommand&);
template void FieldReader::group(cmd::LensesCommand&);

}  // namespace orv::cli
