// The statements of `mem reject` and `mem forget --host` on memory.db.
//
// Reject deletes imported or captured chunks outright (never native memory:
// every statement carries the condition that the scope begins "import:" or
// "capture:"). The rows are read, deleted, receipted and the caller's
// last step (the strip of the memory files) run in one BEGIN IMMEDIATE
// transaction, so what the command reports is exactly what was removed: a
// failing step rolls all of it back. Forget hides a web site's chunks softly
// (invalid_at, class "forgotten") and restores them with undo.
//
// Each call holds the Database's lock for its whole run; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/row_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::removal {

// The receipt command of a reject.
inline constexpr std::string_view kRejectCommand = "mem reject";

struct RejectOutcome {
  std::int64_t removed = 0;
  // By id only: a chunk with the id exists outside the removable scopes
  // (meaningful when nothing was removed).
  bool exists = false;
  // The removed chunks, in the order the database returned them.
  std::vector<RemovedChunk> rows;
};

// The caller's step inside the transaction, after the deletes and the
// receipt and before the commit, given the removed rows; its failure rolls
// the whole reject back.
using BeforeCommit = std::function<Status(const std::vector<RemovedChunk>&)>;

// Removes the import/capture chunks whose text matches `like_pattern`
// (a LIKE pattern with "\" as escape) with their vectors, leaves one "mem
// reject" receipt when any went, and empties memory_cache. A failing read,
// delete, receipt, `before_commit` or commit is the error, with nothing
// removed.
Result<RejectOutcome> reject_by_snippet(db::Database& db, std::string_view like_pattern,
                                        const BeforeCommit& before_commit);

// reject_by_snippet for the one chunk with `id`. When none was removed it
// tells whether a chunk with the id exists at all (a failing count reads as
// none). memory_cache is emptied either way.
Result<RejectOutcome> reject_by_chunk_id(db::Database& db, std::string_view id,
                                         const BeforeCommit& before_commit);

struct ForgetHostCounts {
  std::int64_t chunks_matched = 0;
  std::int64_t chunks_updated = 0;
  std::int64_t library_documents_from_host = 0;
  friend bool operator==(const ForgetHostCounts&, const ForgetHostCounts&) = default;
};

// The subdomain pattern of a normalised host: "%." and the host escaped for
// LIKE.
std::string subdomain_pattern(std::string_view host);

// Counts the live, unarchived chunks stamped from `host` or a subdomain of
// it (`pattern` is subdomain_pattern(host)) and hides them (invalid_at now,
// class "forgotten"); with `undo` counts and restores the hidden ones whose
// class is "forgotten" or NULL. Library documents from the host are counted,
// never changed. `dry_run`, or nothing matched, writes nothing; a write that
// changed rows empties memory_cache. Any failing count or update is the
// error.
Result<ForgetHostCounts> forget_host_apply(db::Database& db, bool undo, std::string_view host,
                                           std::string_view pattern, bool dry_run);

}  // namespace orv::memory::removal
