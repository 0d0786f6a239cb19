// The field readers of the mem group and the groups nested in it (see readers.h).
#include "cli/commands/mem.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::MemCommand&);

}  // namespace orv::cli
