// The `brain` command's run of one sentence inside the command-line process:
// the "log:" and "done:" prefixes, a bare number that continues a saved
// skill workflow (anything else discards the saved workflow state), and
// otherwise the sentence through BrainLoader::process_query, framed by the
// usage hints, the context note of `.orv/workspace/.cursor_context.json`,
// the recent work logs and the run's overhead time.
//
// Everything is printed here (answers to standard output, diagnostics to
// standard error); the caller learns only success or failure. The workflow
// state files are the project root's (workflow/workflow.h), and a chosen
// option runs through the workflow runner (workflow_run/runner.h); the
// context note is read below the current working folder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::connection_pool {
class ConnectionPool;
}

namespace orv::brain_loader {

// Runs `query` with the memory `scope` (from ORV_BRAIN_MEMORY_ACTIVE_SCOPE,
// already checked) over the process's core database. `clean`: the answer
// and its line feed only. Fails for a failed loader construction or work-log
// write; an error of process_query is printed as the answer
// and the run succeeds. `pool` null: the process-wide pool for the
// sentence and a new one over `db` for a workflow's steps (tests that open
// many projects in one process pass their own).
Status run_cli_query(const std::optional<std::string>& scope, std::string_view query,
                     std::shared_ptr<db::Database> db, bool clean,
                     std::shared_ptr<connection_pool::ConnectionPool> pool = nullptr);

}  // namespace orv::brain_loader
