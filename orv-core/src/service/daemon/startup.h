// `daemon start`: the start-up sequence that turns this process into the
// project's daemon (lock, memory.db, the one-time chores, the listener, the
// core database, the worker, the models, the read-only pool, DaemonState),
// then the task set until the first long task ends (tasks.h). The first
// sync of memory.db (until one has run to its end) and the worker's launch
// run as background tasks, so the socket answers from the start.
//
// run_daemon blocks its caller for the daemon's whole life and is called at
// most once per process. The small rules it reads its settings by are
// functions of their own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::config::memory_config {
struct DaemonConfig;
}

namespace orv::daemon {

struct InitialSyncProgress;  // daemon/daemon_state.h

// Runs the daemon for the project found from `workspace` (or
// ORV_PROJECT_PATH, or the default workspace folder). Success after a
// graceful shutdown, and when the project root does not exist (after its
// two lines); an error when the lock is held, memory.db does not open or
// the listener does not bind, each after releasing what was taken.
Status run_daemon(const std::optional<std::filesystem::path>& workspace);

// The grandparent of a folder `…/.orv/workspace` (or `…/.qo/workspace`),
// compared exactly; any other folder is its own root.
std::filesystem::path project_root_from_workspace(const std::filesystem::path& folder);

// The folder the root is found from: ORV_PROJECT_PATH (`project_path`) when
// it names something that exists, else `workspace`, else the default
// workspace folder.
std::filesystem::path choose_base_folder(std::optional<std::string_view> project_path,
                                         const std::optional<std::filesystem::path>& workspace);

// Whether memory.db needs its first sync: `<root>/.orv/workspace` is a
// folder, and memory.db holds no chunks (or cannot count them) or holds no
// record that a first sync ran to its end (one cut short by a kill, or a
// file from a build that kept no record).
bool initial_sync_due(db::Database& memory, const std::filesystem::path& root);

// The first sync: one pass over `<root>/.orv/workspace` with its lines,
// counting the files listed and done into `progress`, whose `running` is
// cleared when the pass ends, whatever its outcome. A pass that ends
// without an error is recorded in memory.db, so later starts leave a file
// that holds chunks alone; until then every start takes the sync up again.
// The daemon runs it as a task once it serves (set `running` before
// starting it, so that the first `status` already tells).
void run_initial_sync(db::Database& memory, const std::filesystem::path& root,
                      InitialSyncProgress& progress);

// The read-only pool's size from ORV_SEARCH_RO_POOL: digits with an optional
// "+"; 0 gives 1, above 8 gives 8; anything else (unset, empty, a sign
// alone, an overflow) gives 3.
std::size_t read_pool_size(std::optional<std::string_view> setting);

// The `[daemon]` table's reranker settings applied to the process
// environment: "off" (trimmed, any ASCII case) sets ORV_MEMORY_RERANKER=0;
// a rerank model other than "bge-base" sets ORV_MEMORY_RERANK_MODEL unless
// that is already set. Each change is logged.
void apply_reranker_settings(const config::memory_config::DaemonConfig& config);

// Makes an exception that escapes every boundary end the process: the
// "[qo daemon] FATAL panic — exiting 99 so supervisor respawns: {}" line,
// then exit code 99 at once, with no clean-up.
void install_panic_hook();

}  // namespace orv::daemon
