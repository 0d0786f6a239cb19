// `mem backfill-tags` and `mem backfill-event-time`; see backfill.h.
#include "cli/mem/backfill.h"

#include <fmt/format.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/mem/refs.h"
#include "db/database.h"
#include "memory/chunk_backfills.h"
#include "memory/event_time.h"
#include "util/text.h"

namespace orv::cli::mem {

namespace backfills = memory::backfills;

// The dated paths that the event-time report lists by name.
constexpr std::size_t kListedPaths = 8;

// The dry run and the real run share this one report, since `apply` is handed on to the backfill
// and here only picks the wording. The skipped count is derived: with 10 untagged chunks read and
// 7 carrying a tag prefix, would_skip is 3. Chunks tagged earlier are in neither number.
Status backfill_tags(db::Database& db, bool apply, std::ostream& out) {
  out << fmt::format("[backfill-tags] mode={}\n", apply ? "APPLY" : "DRY-RUN");
  auto report = backfills::backfill_chunk_tags(db, apply);
  if (!report) return fail(report.error());
  out << fmt::format("[backfill-tags] total_chunks={} already_tagged={}\n", report->total,
                     report->already_tagged)
      << fmt::format("[backfill-tags] would_tag={} would_skip={} (no recognizable [TAG] prefix)\n",
                     report->would_tag, report->untagged_read - report->would_tag);
  for (const auto& [tag, count] : report->by_tag) out << fmt::format("  [{}] -> {}\n", tag, count);
  if (!apply)
    out << "[backfill-tags] dry-run: pass --apply to write changes.\n";
  else
    out << fmt::format("[backfill-tags] wrote {} rows\n", report->written);
  return {};
}

Status backfill_event_time(const std::filesystem::path& memory_db,
                           const std::filesystem::path& workspace, bool dry_run, bool force,
                           std::ostream& out) {
  auto db = db::Database::new_memory(util::path_text(memory_db));
  if (!db) return fail(memory_db_writable_error(db.error()));
  auto paths = backfills::event_time_paths(**db, force);
  if (!paths) return fail(paths.error());

  std::uint64_t dated_paths = 0, dated_chunks = 0, undated_paths = 0, undated_chunks = 0;
  std::vector<std::string> listed;
  for (const auto& group : *paths) {
    // No date means the path is only counted. The `continue` comes before the write, so its chunks
    // are left alone even with `force`.
    const auto at = memory::event_time::event_time_for_path(workspace, group.path);
    const auto chunks = static_cast<std::uint64_t>(group.count);
    if (!at) {
      ++undated_paths;
      undated_chunks += chunks;
      continue;
    }
    ++dated_paths;
    dated_chunks += chunks;
    // The cap limits only the listing. With 10 dated paths the totals still say 10 and 8 lines
    // follow them.
    if (listed.size() < kListedPaths)
      listed.push_back(fmt::format("  {} → {} ({} chunk(s))", group.path, *at, group.count));
    // A dry run differs only in skipping this write, so its totals come from the same groups as a
    // real run's. They are printed after the loop, so a write that fails here returns before any
    // of them is shown.
    if (!dry_run) {
      if (auto set = backfills::set_path_valid_at(**db, force, group.path, *at); !set)
        return fail(set.error());
    }
  }

  out << fmt::format("[backfill-event-time]{} {} file(s) dated → {} chunk(s)\n",
                     dry_run ? " (dry-run)" : "", dated_paths, dated_chunks);
  if (undated_paths > 0)
    out << fmt::format(
        "[backfill-event-time] {} file(s) had no derivable date ({} chunk(s) keep valid_at NULL → "
        "ranked by "
        "created_at, unchanged)\n",
        undated_paths, undated_chunks);
  for (const auto& line : listed) out << line << '\n';
  if (dry_run) out << "[backfill-event-time] nothing written — re-run without --dry-run to apply\n";
  return {};
}

}  // namespace orv::cli::mem
