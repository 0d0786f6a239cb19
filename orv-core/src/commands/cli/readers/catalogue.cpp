// The field reader of the recipe group (see readers.h).
#include "cli/commands/catalogue.h"
#include "cli/parser/field_reader.h"

namespace orv::cli {

template void FieldReader::group(cmd::RecipeCommand&);

}  // namespace orv::cli
