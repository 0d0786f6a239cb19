// The field reader of the service group (see readers.h).
#include "cli/commands/diagnostics.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::ServiceCommand&);

}  // namespace orv::cli
