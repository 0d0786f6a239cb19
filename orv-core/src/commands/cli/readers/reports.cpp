// The field readers of the brand, cloud and home groups (see readers.h).
#include "cli/commands/reports.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::BrandCommand&);
template void FieldReader::group(cmd::CloudCommand&);
template void FieldReader::group(cmd::HomeCommand&);

}  // namespace orv::cli
