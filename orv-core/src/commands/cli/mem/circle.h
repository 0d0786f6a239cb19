// The circle commands: a batch of a circle's deltas merged into its ledger,
// folded and rendered into `memory/imports/circle/<id>/store.md` (indexed
// under the circle's principal) and mirrored into orv-core.db; a circle's
// live facts listed; a circle left. Applies and drops of one circle take
// turns on the lock file `memory/imports/circle/.<id>.lock`, so no delta a
// caller was told about is lost to a racing writer, and the ledger is on the
// disk before anything else is written or the high-water mark answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/circle_ledger.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::sync {
struct Embedder;
}

namespace orv::cli::mem {

struct CircleApplyOutcome {
  std::string circle_id;
  std::uint64_t applied = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t facts = 0;
  std::uint64_t dropped = 0;
  std::uint64_t chunks_indexed = 0;
  std::int64_t hwm = 0;  // the largest seq in the ledger, 0 when it is empty
  bool unchanged = false;
  friend bool operator==(const CircleApplyOutcome&, const CircleApplyOutcome&) = default;
};

struct CircleOptions {
  // How long an apply or drop waits for another one of the same circle.
  std::chrono::milliseconds lock_wait = std::chrono::seconds(30);
  // The process's models when null.
  const memory::sync::Embedder* embedder = nullptr;
};

// The lock file of a circle below the workspace.
std::filesystem::path circle_lock_path(const std::filesystem::path& workspace, std::string_view circle_id);

// Admits the batch (nothing is touched when it is refused), then under the
// circle's lock: the new deltas join the ledger (one already held by id is a
// duplicate, kept as stored), the ledger is written when it gained one or
// did not exist, the store is rendered from the fold and, when it differs
// from the file or its watermark, written and indexed, and the circle's
// rows are upserted in `core_db` when given. Non-fatal failures (the
// exact-duplicate absorb, the core rows) are "[circle] non-fatal: …" lines
// on `err`. After `lock_wait`: "circle {id} is busy — another apply is
// running; nothing was changed".
Result<CircleApplyOutcome> circle_apply(db::Database& memory, const std::filesystem::path& workspace,
                                        db::Database* core_db, const memory::import::circle::ApplyRequest& request,
                                        std::ostream& err, const CircleOptions& options = {});

// The circle's live facts, folded from its ledger (none without one). Takes
// no lock: the ledger is only ever replaced whole.
Result<std::vector<memory::import::circle::LiveFact>> circle_ledger(const std::filesystem::path& workspace,
                                                                    std::string_view circle_id);

// Under the circle's lock: its store's chunks leave memory.db, its folder
// is deleted and its rows leave `core_db` when given (a failure there is a
// "[circle] non-fatal: …" line on `err`). Answers the chunks counted before
// the removal.
Result<std::uint64_t> circle_drop(db::Database& memory, const std::filesystem::path& workspace,
                                  db::Database* core_db, std::string_view circle_id, std::ostream& err,
                                  const CircleOptions& options = {});

// The one-line JSON answers, keys in byte order.
std::string circle_apply_json(const CircleApplyOutcome& outcome);
std::string circle_facts_json(std::string_view circle_id, const std::vector<memory::import::circle::LiveFact>& facts);
std::string circle_drop_json(std::string_view circle_id, std::uint64_t removed_chunks);
// {"error": the outermost message, "ok": false}.
std::string circle_failure_json(const Error& error);

}  // namespace orv::cli::mem
