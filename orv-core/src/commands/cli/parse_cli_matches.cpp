// Reads the parser's result into the typed command value.
#include "cli/command_value.h"
#include "cli/readers/readers.h"

namespace orv::cli {

Result<Cli> parse_cli_matches(const Matches& root) {
  Cli cli;
  FieldReader reader(root);
  reader.group(cli.command);
  if (reader.failed()) return fail(Error(reader.failure()));
  cli.path = root.path();
  return cli;
}

}  // namespace orv::cli
