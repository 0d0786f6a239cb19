// The one dispatch of a parsed command to its handler.
#pragma once

#include <filesystem>
#include <memory>

#include "cli/commands/traits.h"
#include "project/root.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;  // connection_pool/pool.h
}

namespace orv::cli {

struct Cli;

// What every handler receives. The run sequence fills it step by step, so
// what is set follows the phase that serves the command: no root before the
// project is found, no database before the core phase.
struct DispatchContext {
  Phase phase = Phase::NoProject;         // the step of the run that dispatches
  project::Root root;                     // the project root the run settled; empty until then
  std::shared_ptr<db::Database> core_db;  // orv-core.db, shared; null until it is opened
  std::filesystem::path memory_db;        // <root>/memory.db, for handlers that open it
  // The process-wide connection pool, built right after orv-core.db opens.
  std::shared_ptr<connection_pool::ConnectionPool> pool;
};

// Runs the command's handler: the `handle` overload declared beside its
// value (`cli/commands/*.h`, defined in `cli/handlers/`), or, for a command
// without one in this build, the "not available" error. On success standard
// output is flushed; the database references are released either way, and
// an error is returned for the one "Error: " line of the entry. A command
// dispatched at another phase than its own is a defect of the run sequence
// and aborts.
Status dispatch(Cli cli, DispatchContext& context);

}  // namespace orv::cli
