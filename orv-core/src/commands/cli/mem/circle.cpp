// `mem circle-apply`, `mem circle-facts` and `mem circle-drop`; see circle.h.
#include "cli/mem/circle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/database.h"
#include "memory/fact_absorb.h"
#include "memory/import/circle_rows.h"
#include "memory/import/import_jobs.h"
#include "memory/sync.h"
#include "util/advisory_lock.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
namespace circle = memory::import::circle;

// The circle id's form, as a batch's admission checks it: a batch that
// carries nothing but the id passes exactly when the id does.
Status check_circle_id(std::string_view circle_id) {
  // circle_ledger and circle_drop take a bare id and build paths from it, so they go through the
  // same check as an apply. A rule of their own could refuse an id that an apply had accepted.
  circle::ApplyRequest id_only;
  id_only.circle_id = std::string(circle_id);
  return circle::admit(id_only);
}

// A delta without an id cannot be kept in the ledger; it is refused as an
// op this build does not apply, the id shown empty.
Status check_delta_ids(const circle::ApplyRequest& request) {
  // The ledger is keyed by delta id, so two deltas without one would collide and the second would
  // be counted as a duplicate and lost. This runs before the lock and any write, which keeps
  // "nothing was applied" true.
  for (const circle::Delta& delta : request.deltas) {
    if (!delta.id.empty()) continue;
    return fail(fmt::format(
        "delta  has op {}, which this build does not apply (v{} knows add, correct, forget) — update orv; "
        "nothing was applied",
        delta.op, circle::kSupportedFormat));
  }
  return {};
}

// The circle's lock, its folder made first. After `wait` another holder
// makes the circle busy.
Result<util::AdvisoryLock> lock_circle(const fs::path& workspace, std::string_view circle_id,
                                       std::chrono::milliseconds wait) {
  const fs::path lock = circle_lock_path(workspace, circle_id);
  std::error_code ec;
  // The lock file lives in this folder, which a new workspace does not have yet. A folder that
  // already exists is not an error.
  fs::create_directories(lock.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("create {}", util::path_text(lock.parent_path()))));
  auto held = util::lock_exclusively(lock, wait);
  // Only a lock still held after the wait is reworded as busy; any other lock error goes to the
  // caller unchanged.
  if (!held && held.error().code() == EWOULDBLOCK)
    return fail(fmt::format("circle {} is busy — another apply is running; nothing was changed", circle_id));
  return held;
}

// Used for both the ledger and the store. The atomic write lets circle_ledger read without the
// lock: it finds the old ledger or the new one, not half of either.
Status write_whole(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(Error(ec.message()).context(fmt::format("create {}", util::path_text(path.parent_path()))));
  return util::write_file_atomically(path, bytes);
}

// `unchanged` means that neither the file nor the index was touched, and the chunk count is then
// 0. Indexing the same text again leaves it false.
struct StoreWrite {
  bool unchanged = false;
  std::uint64_t chunks_indexed = 0;
};

// Writes and indexes the store unless the file already holds `text` and
// memory.db's watermark of it matches; a file that holds the text under
// another watermark (an index that failed after the write) is indexed again.
Result<StoreWrite> write_store(db::Database& memory, const fs::path& workspace, const std::string& key,
                               const std::string& text, const memory::sync::Embedder* embedder) {
  // The key serves twice: as the path below the workspace and as the name the store is indexed
  // under in memory.db.
  const fs::path path = workspace / key;
  // A file that cannot be read, such as one not yet there, counts as different and is written.
  const auto current = util::read_file(path);
  const bool same_file = current && *current == text;
  if (same_file && memory::sync::file_unchanged(memory, key, memory::sync::content_hash(text), false))
    return StoreWrite{.unchanged = true};
  // The file goes first, then the index. If indexing fails, the new text stays on disk and the
  // next apply skips this write but still indexes it.
  if (!same_file) {
    if (auto written = write_whole(path, text); !written) return std::unexpected(written.error());
  }
  // Built only after the unchanged case has returned and only when the caller passed no embedder.
  // The named local keeps it alive through the index_path call.
  const memory::sync::Embedder own = embedder ? memory::sync::Embedder{} : memory::sync::default_embedder();
  auto indexed = memory::sync::index_path(memory, workspace, key, embedder ? *embedder : own);
  if (!indexed) return std::unexpected(indexed.error());
  // A failed embedding arrives as an outcome inside a successful result, so the error check above
  // does not catch it. Without this test the apply would go on as if the store had been indexed.
  if (indexed->outcome == memory::sync::IndexOutcome::EmbeddingFailed)
    return fail(fmt::format("embedding failed for {}", key));
  return StoreWrite{.chunks_indexed = indexed->produced};
}

}  // namespace

// The lock sits beside the circle's folder, not in it: circle_drop deletes that folder while it
// holds the lock, and a lock file inside would go with it.
fs::path circle_lock_path(const fs::path& workspace, std::string_view circle_id) {
  return workspace / circle::kCirclesKey / fmt::format(".{}.lock", circle_id);
}

// A failure after the ledger is written returns an error although the deltas are already kept.
// Sending the same batch again is the way to recover: its deltas count as duplicates, and the
// store is made again from the whole ledger.
Result<CircleApplyOutcome> circle_apply(db::Database& memory, const fs::path& workspace, db::Database* core_db,
                                        const circle::ApplyRequest& request, std::ostream& err,
                                        const CircleOptions& options) {
  if (auto admitted = circle::admit(request); !admitted) return std::unexpected(admitted.error());
  if (auto ids = check_delta_ids(request); !ids) return std::unexpected(ids.error());
  const std::string& id = request.circle_id;

  // Held in a local until the function returns, so reading the ledger, merging, writing the store
  // and updating the rows form one turn.
  auto lock = lock_circle(workspace, id, options.lock_wait);
  if (!lock) return std::unexpected(lock.error());

  const fs::path ledger_path = workspace / circle::ledger_key(id);
  // Read only once the lock is held; an earlier read could miss deltas that another apply adds,
  // and writing it back would drop them. A ledger that cannot be parsed ends the apply here,
  // before anything is overwritten.
  auto ledger = circle::read_ledger(ledger_path);
  if (!ledger) return std::unexpected(ledger.error());
  ledger->circle_id = id;
  ledger->v = circle::kSupportedFormat;

  CircleApplyOutcome outcome{.circle_id = id};
  for (const circle::Delta& delta : request.deltas) {
    // try_emplace leaves an entry that is already there alone. With d1 in the ledger, a batch of
    // d1, d2, d2 gives 1 applied and 2 duplicates, so repeats within one batch count too.
    if (ledger->deltas.try_emplace(delta.id, delta).second)
      ++outcome.applied;
    else
      ++outcome.duplicates;
  }
  if (!ledger->deltas.empty()) {
    // Starts from a real delta instead of 0, so the result is a seq the ledger holds even if all
    // are negative. It covers the whole ledger: with seq 9 stored, a batch at seq 4 still answers
    // 9.
    outcome.hwm = ledger->deltas.begin()->second.seq;
    for (const auto& [key, delta] : ledger->deltas) outcome.hwm = std::max(outcome.hwm, delta.seq);
  }

  std::error_code ec;
  // The second condition lets a batch without deltas create the ledger of a new circle; a batch of
  // duplicates alone leaves an existing file untouched.
  if (outcome.applied > 0 || !fs::exists(ledger_path, ec)) {
    // Synced before anything is made of it: an acknowledged delta survives
    // whatever happens to this process after this point.
    if (auto written = write_whole(ledger_path, circle::ledger_text(*ledger)); !written)
      return std::unexpected(written.error());
  }

  // Folds every delta held, not just the new ones, so the store depends on the ledger alone and
  // not on how the deltas were batched.
  const circle::Folded folded = circle::fold(ledger->deltas);
  outcome.facts = folded.facts.size();
  outcome.dropped = folded.dropped;
  const std::string key = circle::store_key(id);
  auto store = write_store(memory, workspace, key, circle::store_text(request.name, folded.facts), options.embedder);
  if (!store) return std::unexpected(store.error());
  outcome.unchanged = store->unchanged;
  outcome.chunks_indexed = store->chunks_indexed;
  // An unchanged store got no new chunks, so there is nothing new to absorb. A failure here is
  // only reported, because the store is already written and indexed.
  if (!store->unchanged) {
    if (auto absorbed = memory::fact_groups::absorb_exact_duplicates(memory, key); !absorbed)
      err << "[circle] non-fatal: exact-duplicate absorb failed: " << absorbed.error().chain() << '\n';
  }

  // Runs even when the store is unchanged, since the name, epoch or members can differ in a batch
  // that brings no new delta.
  if (core_db) {
    const circle::CircleRows rows{request.circle_id, request.founder_user_id, request.epoch, request.members};
    if (auto upserted = circle::upsert_circle_rows(*core_db, circle::principal_id(id),
                                                   circle::display_name(request.name), rows);
        !upserted)
      err << "[circle] non-fatal: orv-core.db circle rows not updated: " << upserted.error().chain() << '\n';
  }
  return outcome;
}

Result<std::vector<circle::LiveFact>> circle_ledger(const fs::path& workspace, std::string_view circle_id) {
  if (auto checked = check_circle_id(circle_id); !checked) return std::unexpected(checked.error());
  auto ledger = circle::read_ledger(workspace / circle::ledger_key(circle_id));
  if (!ledger) return std::unexpected(ledger.error());
  // The facts come from folding the ledger, not from the store file, so they are right even if an
  // earlier apply failed before it wrote the store.
  return circle::fold(ledger->deltas).facts;
}

// The chunks leave the index before the folder is deleted. If an index step fails, the ledger and
// store are still on disk and the drop can be run again.
Result<std::uint64_t> circle_drop(db::Database& memory, const fs::path& workspace, db::Database* core_db,
                                  std::string_view circle_id, std::ostream& err, const CircleOptions& options) {
  if (auto checked = check_circle_id(circle_id); !checked) return std::unexpected(checked.error());
  auto lock = lock_circle(workspace, circle_id, options.lock_wait);
  if (!lock) return std::unexpected(lock.error());

  const std::string key = circle::store_key(circle_id);
  // Has to come before the two steps below, which remove what it counts. The number is only for
  // the answer: if counting fails it is 0 and the drop goes on.
  const auto counted = memory::import::circle::count_path_chunks(memory, key);
  const std::uint64_t removed = counted && *counted > 0 ? static_cast<std::uint64_t>(*counted) : 0;

  // The indexer's record of the store becomes an empty file, then every
  // chunk of the path goes.
  const memory::sync::Embedder own =
      options.embedder ? memory::sync::Embedder{} : memory::sync::default_embedder();
  if (auto emptied = memory::sync::index_file(memory, workspace, key, "", false,
                                              options.embedder ? *options.embedder : own);
      !emptied)
    return std::unexpected(emptied.error());
  if (auto deleted = memory::import::delete_path_chunks(memory, key); !deleted)
    return std::unexpected(deleted.error());

  const fs::path folder = workspace / circle::folder_key(circle_id);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone is still found and
  // removed. A folder that is not there is skipped, which lets a drop be repeated.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::remove_all(folder, ec);
    if (ec) return fail(Error(ec.message()).context(fmt::format("remove {}", util::path_text(folder))));
  }

  if (core_db) {
    // By now the chunks and the folder are gone, so a failure here is reported on `err` and does
    // not undo the answer.
    if (auto dropped = circle::drop_circle_rows(*core_db, circle_id, circle::principal_id(circle_id)); !dropped)
      err << "[circle] non-fatal: orv-core.db circle rows not removed: " << dropped.error().chain() << '\n';
  }
  return removed;
}

std::string circle_apply_json(const CircleApplyOutcome& outcome) {
  const nlohmann::json out = {
      {"applied", outcome.applied},
      {"chunks_indexed", outcome.chunks_indexed},
      {"circle_id", outcome.circle_id},
      {"dropped", outcome.dropped},
      {"duplicates", outcome.duplicates},
      {"facts", outcome.facts},
      {"hwm", outcome.hwm},
      {"ok", true},
      {"scope", "import:circle"},
      {"unchanged", outcome.unchanged},
  };
  // The indent of -1 keeps the answer on one line, and the replace handler puts a replacement
  // character where a string is not valid UTF-8; by default dump would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string circle_facts_json(std::string_view circle_id, const std::vector<circle::LiveFact>& facts) {
  nlohmann::json list = nlohmann::json::array();
  for (const circle::LiveFact& fact : facts) {
    nlohmann::json one = {{"at", fact.at}, {"contributor", fact.contributor}, {"id", fact.id}, {"text", fact.text}};
    // The optional fields are left out when unset rather than written as null, so a reader must
    // test for the key.
    if (fact.said_by) one["said_by"] = *fact.said_by;
    if (fact.tag) one["tag"] = *fact.tag;
    list.push_back(std::move(one));
  }
  const nlohmann::json out = {{"circle_id", circle_id}, {"facts", std::move(list)}, {"ok", true}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string circle_drop_json(std::string_view circle_id, std::uint64_t removed_chunks) {
  const nlohmann::json out = {{"circle_id", circle_id}, {"ok", true}, {"removed_chunks", removed_chunks}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string circle_failure_json(const Error& error) {
  // For an error wrapped in context, such as "remove" with a folder, only that outer text is
  // given; the system's reason stays in the chain.
  const nlohmann::json out = {{"error", error.message()}, {"ok", false}};
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orv::cli::mem
