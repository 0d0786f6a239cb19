// Handlers of the server lifecycle commands (remove … import-servers); so
// far `migrate`.
#include "cli/commands/lifecycle.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "cli/dispatch.h"
#include "db/core_path.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli::cmd {

// The runner brought the schema to head when it opened the database; this
// checks the file and reports where it stands. A damaged file is an error
// that names it: "up to date" is not said of a file SQLite cannot read
// whole. A number that cannot be read otherwise shows as 0.
orv::Status handle(const Migrate&, DispatchContext& context) {
  db::Database* core = context.core_db.get();
  if (core) {
    if (auto checked = core->check_integrity(); !checked) {
      const std::string file = core->file_path().value_or(std::string(db::kCoreDbFileName));
      return fail(checked.error().context(fmt::format("checking {}", file)));
    }
  }
  const std::int32_t version = core ? core->max_schema_version().value_or(0) : 0;
  const std::int64_t servers = core ? core->count_servers().value_or(0) : 0;
  project::print_line(fmt::format("\u2705 schema up to date (version {}, {} MCP servers registered)",
                                  version, servers));
  return {};
}

}  // namespace orv::cli::cmd
