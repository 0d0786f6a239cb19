// The janitor run: the lock, the phases in their order, the night count,
// the state and the report.
#include "memory_janitor/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include "db/database.h"
#include "memory/sync.h"
#include "memory_flush/archive.h"
#include "memory_janitor/lock.h"
#include "memory_janitor/report.h"
#include "memory_janitor/state.h"
#include "time_util/time_util.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory_janitor {
namespace {

namespace fs = std::filesystem;

// Carries out one upkeep pass over a project's memory.db and records what it did. run takes the
// lock, opens the database and reads the saved state to choose between dry and live; it then
// counts, dates, caps, trims and moves logs, and at the end writes the state and after it the
// report. A dry run makes the same choices and counts them but leaves the notes as they are. A
// failure to lock, to open the database or to save the state ends the run, while trouble with
// signal_log, the daily logs or the report is only printed through say.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, "[janitor] {}\n", fmt::format(format, std::forward<Args>(args)...));
}

// Forced dry: "1" or "true" in any letter case. Every other value leaves
// the choice to the state's dry-run count.
bool forced_dry() {
  const auto value = env::get("ORV_JANITOR_DRY_RUN");
  return value && (*value == "1" || util::ascii_iequals(*value, "true"));
}

// Only a live run reaches orv-core.db: signal_log rows older than 30 days go.
void trim_signal_log(const fs::path& root, Instant now) {
  const fs::path core = root / "orv-core.db";
  std::error_code ec;
  // A project without orv-core.db has nothing to trim, so this is no error and prints nothing.
  if (!fs::exists(core, ec)) return;
  const std::string text = util::is_valid_utf8(core.native()) ? core.native() : std::string("orv-core.db");
  auto db = db::Database::open_existing(text);
  if (!db) {
    say("signal_log retention skipped: orv-core.db open failed: {}", db.error().chain());
    return;
  }
  if (const auto deleted = prune_signal_log(**db, now); deleted > 0)
    say("deleted {} signal_log entries older than 30 days", deleted);
}

}  // namespace

Result<JanitorReport> run(const fs::path& root, const RunOptions& options) {
  // Durations use the steady clock, so neither a fixed options.now nor a change of the system time
  // distorts them.
  const auto started = std::chrono::steady_clock::now();
  // Every age and stamp of the run reads this clock.
  const auto clock = [&] { return options.now.value_or(std::chrono::system_clock::now()); };
  // One instant serves the note ages, the ceiling's choice and the signal_log cutoff, so they
  // agree however long the run takes. The stamps near the end call clock() again.
  const Instant now = clock();

  // The lock's age is a file time, so it is judged by the system clock.
  auto lock = JanitorLock::acquire(lock_path(root));
  // A held lock stops the run before the database or the state is touched. After this point every
  // return, early or not, gives the lock up as `lock` leaves scope.
  if (!lock) return fail(lock.error());

  const fs::path memory_path = root / "memory.db";
  std::error_code ec;
  // Has to come before new_memory, which creates the database when there is none; a wrong root
  // would otherwise gain an empty memory.db and a seemingly good run.
  if (!fs::exists(memory_path, ec)) return fail(fmt::format("memory.db not found at {}", util::path_text(memory_path)));
  if (!util::is_valid_utf8(memory_path.native())) return fail("invalid memory.db path");
  auto opened = db::Database::new_memory(memory_path.native());
  if (!opened) return fail(opened.error().context("open memory.db"));
  db::Database& store = **opened;

  JanitorState state = memory::janitor::read_state(root);
  // One dry run must be on record before a live one: a count of 0 gives dry, 1 or more gives live
  // unless the environment forces dry.
  const bool dry = forced_dry() || state.dry_run_count < 1;
  JanitorReport report;
  report.mode = dry ? "dry-run" : "live";
  say("starting (mode={}, dry_run_count={}/{}, total_runs={})", report.mode, state.dry_run_count, 1,
      state.total_runs);

  const Orientation o = phase_orient(store);
  report.chunks = o.chunks;
  report.embeddings = o.embeddings;
  report.oldest = o.oldest;
  report.newest = o.newest;
  report.superseded = o.superseded;
  report.archived = o.archived;
  say("phase orient: {} chunks, {} embeddings, dates {}..{}, superseded={}, archived={}", o.chunks, o.embeddings,
      o.oldest, o.newest, o.superseded, o.archived);
  // The lock is judged by its age, so it is renewed after each phase to keep a long run from
  // looking abandoned.
  lock->renew();

  const auto candidates = phase_gather_signal(store, now);
  // Clamped for the message: 120 chunks under a ceiling of 500000 are 499880 below it, and 0 is
  // printed.
  say("phase signal: {} relative_dates, over_cap={}", candidates.size(), std::max<std::int64_t>(0, o.chunks - chunk_cap()));
  lock->renew();

  for (const auto& note : candidates) {
    const auto dated = date_relative_phrases(note.text, note.created_at);
    // Skips notes whose creation date does not read and those the dating leaves unchanged, so
    // neither is counted or rewritten.
    if (!dated || *dated == note.text) continue;
    if (!dry) (void)update_chunk_text(store, *dated, note.id);
    ++report.dates_fixed;
  }
  say("phase relative-dates: fixed={}", report.dates_fixed);
  lock->renew();

  // Uses the count from the orient step, which still holds because dating changes texts, not the
  // number of active chunks. Eight active chunks under a ceiling of 5 give over = 3.
  if (const std::int64_t over = o.chunks - chunk_cap(); over > 0) {
    const auto ids = cap_candidates(store, over, now);
    // Can be less than `over`, since protected chunks are not offered. A dry run counts the ids
    // chosen, a live run the rows changed.
    report.archived_at_cap = dry ? static_cast<std::int64_t>(ids.size()) : archive_ids(store, ids);
  }
  if (!dry) trim_signal_log(root, now);
  say("phase cap: archived_at_cap={}", report.archived_at_cap);
  lock->renew();

  if (!dry) {
    // Only changed texts call for a new full-text index; archiving alone does not alter them.
    if (report.dates_fixed > 0) (void)memory::sync::rebuild_fts(store);
    // Cached memories may hold an old text or a chunk that is now archived, so either kind of
    // change empties the cache.
    if (report.dates_fixed > 0 || report.archived_at_cap > 0) store.clear_memory_cache();
    if (auto moved = memory_flush::archive_daily_logs(); !moved) {
      say("phase archive: skipped ({})", moved.error().chain());
    } else if (*moved > 0) {
      say("phase archive: moved {} daily file(s) to memory/archive/", *moved);
    }
    lock->renew();
  }
  report.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());

  NightCount night;
  // If this query fails the night is still recorded, with its totals left at their defaults.
  if (auto totals = night_counts(store)) {
    night.rows = totals->rows;
    night.hidden = totals->hidden;
    night.archived = totals->archived;
  }
  night.at = time_util::utc_string(clock());
  night.mode = report.mode;
  night.removed = 0;
  if (auto hidden = count_hidden_unclassified(store)) night.hidden_unclassified = *hidden;
  night.reindex_receipts = true;
  push_history(state, std::move(night));

  state.last_run = user_time::rfc3339_utc_text(clock());
  state.chunks_at_last_run = std::max<std::int64_t>(0, report.chunks - report.removed);
  ++state.total_runs;
  // Forced dry runs count too. A live run leaves the number alone, so the run after it is live
  // again.
  if (dry) ++state.dry_run_count;
  // Saved before the report and fatal on failure, because the next run picks its mode from this
  // file. A report that cannot be written is only printed.
  if (auto written = write_state(root, state); !written) return fail(written.error());

  if (auto written = write_report(report, root); !written) say("failed to write report: {}", written.error().chain());
  say("done — {}", report.summary());
  return report;
}

}  // namespace orv::memory_janitor
