// Handler of `clear-cache`: empties a brain loader's cache of filled tool
// arguments. The cache lives as long as its loader, so a fresh process has
// nothing lasting to clear; the command keeps its confirmation all the same.
#include "brain_loader/loader.h"
#include "brain_loader/parameter_cache.h"
#include "cli/commands/serving.h"
#include "cli/dispatch.h"
#include "db/database.h"
#include "project/output.h"

namespace orv::cli::cmd {

orv::Status handle(const ClearCache&, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  {
    auto loader = brain_loader::BrainLoader::new_(context.core_db, context.root.path, context.pool);
    brain::clear_parameter_cache(*loader);
  }
  project::print_text("\u2705 Parameter cache cleared successfully\n");
  return {};
}

}  // namespace orv::cli::cmd
