// The one dispatch of a parsed command to its handler.
#pragma once

#include <filesystem>
#include <memory>

#include "project/root.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli {

struct Cli;

// What every arm of the dispatch receives.
struct DispatchContext {
  project::Root root;                     // the project root, as the run sequence settled it
  std::shared_ptr<db::Database> core_db;  // orv-core.db, shared; null until it is opened
  std::filesystem::path memory_db;        // <root>/memory.db, for handlers that open it
};

// Runs the command's arm. On success standard output is flushed and the
// database references are released; an error is returned for the one
// "Error: " line of the entry.
Status dispatch(Cli cli, DispatchContext& context);

}  // namespace orv::cli
