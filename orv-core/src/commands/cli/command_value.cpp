// The traits of a parsed command value, read in one place so that the
// run sequence and the dispatch never list commands by name.
#include "cli/command_value.h"

namespace orv::cli {

CommandTraits command_traits(const Cli& cli) { return chosen_traits(cli.command, {}); }

}  // namespace orv::cli
