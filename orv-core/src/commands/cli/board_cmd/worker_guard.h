// The guard in front of the `board` verbs for a worker process. A process
// whose environment carries ORV_BOARD_TASK is a board worker: the only verbs
// it may write with are heartbeat, comment, complete, block and run-spend, on
// its own task, with an ORV_BOARD_WRITE_TOKEN that verifies against the
// signing key in orv-core.db; complete, block and run-spend further need the
// token's run to be the task's current, still open run. Reads stay open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/board_database.h"
#include "board/board_records.h"
#include "cli/commands/board.h"
#include "util/error.h"

namespace orv::cli::board {

// What the guard needs of a verb: its name, whether it writes, and the task or
// run it names.
struct VerbAccess {
  std::string verb;  // as typed: "heartbeat", "run-spend", "templates create", ...
  bool writes = false;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;  // run-spend names a run, not a task
};

// The access of a parsed `board` verb.
VerbAccess verb_access(const cmd::BoardCommand& command);

// The worker's side: ORV_BOARD_TASK and ORV_BOARD_WRITE_TOKEN as set.
struct WorkerIdentity {
  std::string task_id;
  std::optional<std::string> token;
};

// Present whenever ORV_BOARD_TASK is set, even empty: its value (empty when
// not valid UTF-8) with ORV_BOARD_WRITE_TOKEN.
std::optional<WorkerIdentity> worker_identity_from_env();

// Looks up what the decision needs: the task and a run, from board.db.
struct GuardStore {
  virtual ~GuardStore() = default;
  virtual Result<std::optional<orv::board::Task>> task(std::string_view task_id) = 0;
  virtual Result<std::optional<orv::board::TaskRun>> run(std::string_view run_id) = 0;
};

// The decision for one verb of a worker, given the signing key (none when
// orv-core.db or its key row is missing) and the Unix time `now`. Success
// lets the verb run; a refusal is a single line naming the verb and why.
Status check_worker_access(const VerbAccess& access, const WorkerIdentity& worker,
                           std::optional<std::span<const std::uint8_t>> key, GuardStore& store,
                           std::int64_t now);

// Runs before a verb: nothing for a process that is no worker or a verb that
// only reads; otherwise reads the key from orv-core.db (opened read-only in
// ORV_PROJECT_PATH, else the working folder), opens board.db and applies
// check_worker_access.
Status guard_worker_verb(const cmd::BoardCommand& command);

}  // namespace orv::cli::board
