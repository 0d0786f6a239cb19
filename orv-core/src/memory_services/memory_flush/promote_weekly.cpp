// Weekly promotion of the last seven days' daily logs.
#include "memory_flush/promote_weekly.h"

#include <fmt/format.h>

#include "config/memory_config.h"
#include "memory/sync.h"
#include "memory_flush/archive.h"
#include "memory_flush/daily_log.h"
#include "memory_flush/promotion_steps.h"
#include "project/output.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;

// Names this pass in the summary line and to curate(), apart from the micro pass.
constexpr std::string_view kMode = "promote-weekly";

// "## <date>\n<log>\n\n" for each of the seven days, newest first, whose log
// exists and is not blank. A read error is the error.
Result<std::string> window_text(user_time::LocalDateTime now) {
  std::string text;
  // Day 0 is today and day 6 the oldest, so today's unfinished log is part of the window.
  for (int day = 0; day < 7; ++day) {
    const std::string date = user_time::date_days_ago(now, day);
    const fs::path path = daily_log_path(date);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A day without a log is normal and is passed over. A log that exists but cannot be read ends
    // the whole pass instead, so the window is not silently short of a day.
    if (ec || status.type() == fs::file_type::not_found) continue;
    auto log = util::read_file(path);
    if (!log) return std::unexpected(log.error().context(errctx::read(path)));
    if (util::trim(*log).empty()) continue;
    // The log goes in unchanged, its own final line end included: "- a\n" becomes "## <date>\n-
    // a\n\n\n".
    text += fmt::format("## {}\n{}\n\n", date, *log);
  }
  return text;
}

}  // namespace

// Gathers the window, has it curated, writes MEMORY.md, then re-indexes and archives if there is a
// database. It keeps no offset, so a second run in the same week sends the shared days again.
Status promote_weekly(db::Database* db) {
  if (!allow_retired_promote()) return fail(retired_message("mem promote"));
  auto loaded = config::memory_config::MemoryConfig::load();
  const config::memory_config::MemoryConfig config =
      loaded ? std::move(*loaded) : config::memory_config::MemoryConfig{};
  const fs::path workspace = config::memory_config::workspace_root(config);
  // One reading of the clock serves both the window and the heading's stamp, so they agree across
  // midnight.
  const user_time::LocalDateTime now = user_time::now_in_user_tz();

  PromotionSummary summary;
  auto print_summary = [&] { project::print_text(summary_line(kMode, summary)); };

  std::error_code ec;
  if (!fs::is_directory(memory_dir(), ec)) {
    summary.action = "noop:no-memory-dir";
    print_summary();
    // Returns before the upkeep at the end, so a run without content neither re-indexes nor
    // archives.
    return {};
  }
  auto window = window_text(now);
  if (!window) return fail(window.error());
  // Counts the "## <date>" headings and blank lines too, so it is larger than the sum of the logs.
  summary.daily_bytes = window->size();
  if (util::trim(*window).empty()) {
    summary.action = "noop:no-daily-content";
    print_summary();
    return {};
  }

  MemoryFile file = read_memory_file(workspace);
  // Set before the curator is asked, so that the summary reports it on the limited path as well.
  summary.migration = file.migration;
  Curated curated = curate(config, current_memory_text(file.doc), *window, kMode);
  if (curated.limited) {
    project::print_error_text(fmt::format(
        "[promote-weekly] WARN: promotion skipped \u2014 provider is rate/usage limited. Nothing "
        "written; the next run re-reads the same daily log. ({})\n",
        *curated.limited));
    // The migration needs no curated items, so it is still written when the provider is limited.
    // The micro pass returns at this point without writing.
    if (file.migration) {
      if (auto written = write_memory_file(file, render_auto_memory_doc(file.doc)); !written)
        return written;
      summary.action = "migration-only";
    } else {
      summary.action = "skip:provider-limited";
    }
  } else {
    summary.llm_returned = curated.items.size();
    summary.heuristic = curated.heuristic;
    // The date alone, without the time the micro pass adds; several runs on one day share the same
    // stamp.
    const std::string stamp = user_time::format_local(now, "%Y-%m-%d");
    if (auto written = write_promotion(file, curated.items, stamp, HeadingMatch::WholeLine, summary);
        !written)
      return written;
  }
  // Printed before the database steps, so a failed sync does not hide what was written.
  print_summary();

  // The scheduler passes no database: its runs neither re-index nor archive.
  if (!db) return {};
  // Only these actions changed MEMORY.md. Other outcomes that get this far, a provider skip among
  // them, go straight on to the archive; a failed sync returns before it.
  if (summary.action == "appended" || summary.action == "migration-only") {
    if (auto synced = memory::sync::sync_workspace(*db, workspace); !synced) return fail(synced.error());
  }
  // The archive is upkeep after the promotion; its failure fails nothing.
  if (auto archived = archive_daily_logs(); !archived && env::is_set("DEBUG"))
    project::print_error_text(fmt::format("[promote] archive error: {}\n", archived.error().chain()));
  return {};
}

}  // namespace orv::memory_flush
