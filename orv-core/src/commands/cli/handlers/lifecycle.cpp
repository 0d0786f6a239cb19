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
    // The check reads every page of the file once. Mapped, SQLite reads
    // them in place instead of copying each into a page cache of its own
    // (one system call and one fresh heap page per page): the same pages
    // and the same findings, in a third of the time. Only this check maps.
    core->with([](db::Connection& c) { (void)c.execute_batch("PRAGMA mmap_size = 268435456"); });
    auto checked = core->check_integrity();
    core->with([](db::Connection& c) { (void)c.execute_batch("PRAGMA mmap_size = 0"); });
    if (!checked) {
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
