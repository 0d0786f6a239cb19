// Handlers of the routing-rule commands: `migrate-rules`, the report on the
// stored parameter rules; `auto-generate-rules`, rules derived from the
// stored tool schemas; `sync-mappings`, id mappings learnt from a server's
// discovery tools.
#include <fmt/format.h>

#include <cstdlib>

#include "cli/commands/inspector.h"
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "cli/servers/rule_generation.h"
#include "cli/servers/sync_mappings.h"
#include "connection_pool/pool.h"
#include "db/database.h"
#include "migrate_rules/migrate_rules.h"
#include "project/output.h"
#include "util/env.h"

namespace orv::cli::cmd {

// Runs three maintenance commands over the routing data in the core database, which each handler
// takes from the context by reference. The first two print progress as they go, then end the
// process with exit code 1 when verification or generation fails, so no closing message appears.
// The third prints nothing itself and hands back the status of the sync routine.
orv::Status handle(const MigrateRules& command, DispatchContext& context) {
  db::Database& db = *context.core_db;
  project::print_text("\U0001F680 Starting KISS Phase 2: Parameter Rules Migration\n");
  migrate_rules::run(db);
  if (command.verify) {
    project::print_text("\n\U0001F50D Running migration verification...\n");
    if (!migrate_rules::verify(db)) {
      // Standard output is flushed first so the progress lines come before the error when both
      // streams go to one place. Exiting here also skips the performance comparison, even if it
      // was asked for.
      project::flush_stdout();
      project::print_error_text("\u274C Migration verification failed!\n");
      std::exit(1);
    }
  }
  if (command.performance_test) {
    project::print_text("\n\u26A1 Running performance comparison...\n");
    // Unlike a failed verification, a failed comparison goes back to the caller as a status, and
    // the completion lines are not printed.
    if (auto timed = migrate_rules::performance_test(db); !timed) return timed;
  }
  project::print_text("\n\u2705 KISS Phase 2 Complete! Database is ready for production use.\n");
  project::print_text("\U0001F4A1 Next: Run Phase 3 (auto-generation) when adding new MCP servers\n");
  return {};
}

orv::Status handle(const AutoGenerateRules& command, DispatchContext& context) {
  db::Database& db = *context.core_db;
  project::print_line("\U0001F527 Starting KISS Phase 3: Auto-Generation from Schemas");
  // Set before generation starts so that code reading DEBUG during it sees the value; nothing here
  // clears it, so it also holds for the rule test below.
  if (command.verbose) env::set("DEBUG", "1");
  auto generated = command.server_name
                       ? servers::auto_generate_rules_for_server(db, *command.server_name, context.root)
                       : servers::auto_generate_rules(db, context.root);
  if (!generated) {
    project::flush_stdout();
    project::print_error_text(
        fmt::format("\u274C Auto-generation failed: {}\n", generated.error().chain()));
    std::exit(1);
  }
  project::print_line(
      fmt::format("\u2705 Successfully auto-generated {} parameter rules", *generated));
  if (command.test) {
    project::print_line("");
    project::print_line("\U0001F9EA Testing generated rules...");
    if (auto tested = servers::test_generated_rules(db, context.root); !tested) {
      project::flush_stdout();
      project::print_error_text(
          fmt::format("\u274C Rule testing failed: {}\n", tested.error().message()));
    }
  }
  project::print_line("");
  project::print_line("\U0001F389 KISS Phase 3 Complete! Auto-generation is working.");
  return {};
}

orv::Status handle(const SyncMappings& command, DispatchContext& context) {
  db::Database& db = *context.core_db;
  // A pool already in the context is reused; only without one is the global pool asked for, with
  // the same core database.
  auto pool = context.pool ? context.pool : connection_pool::ConnectionPool::global(context.core_db);
  return servers::sync_mappings(db, *pool, command.server, command.verbose);
}

}  // namespace orv::cli::cmd
