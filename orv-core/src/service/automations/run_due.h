// The automations tick: the due automations run one after the other, each
// under its run lock, and a failed run counts towards its breaker. Also
// the run by hand of one automation (the HTTP API's run operation). All of
// it blocks its thread on child processes and HTTP requests; callers run
// it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::automations {

// Without an id: the due automations (at most 16, lowest ids first); one
// whose run lock another run holds is passed over and stays due. With an
// id: that automation whatever its state, once its run lock is free (the
// row is read after taking it). The number of runs that completed, or the
// error of reading the due rows (or, with an id, of taking its lock).
// `program` is the executable the runs start as `call` children.
Result<std::uint64_t> run_due(db::Database& db, const std::filesystem::path& program,
                              const std::filesystem::path& root,
                              std::optional<std::int64_t> automation_id = std::nullopt);

// The worker's round: run_due with this program's executable.
Result<std::uint64_t> tick_task(db::Database& db, const std::filesystem::path& root);

// Runs automation `id` by hand: its next run is moved a day ahead first
// (keeping the periodic tick away), then it runs. Nothing when no
// automation has that id (and nothing is written); else its newest run
// record as the last-run object, or JSON null when that cannot be read.
Result<std::optional<nlohmann::json>> run_now(db::Database& db, const std::filesystem::path& program,
                                              const std::filesystem::path& root, std::int64_t id);

// run_now with this program's executable.
Result<std::optional<nlohmann::json>> run_now_task(db::Database& db, const std::filesystem::path& root,
                                                   std::int64_t id);

}  // namespace orv::automations
