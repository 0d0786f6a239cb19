// Micro promotion of today's daily log delta.
#include "memory_flush/promote_micro.h"

#include <fmt/format.h>

#include <filesystem>

#include "config/memory_config.h"
#include "memory/sync.h"
#include "memory_flush/daily_log.h"
#include "memory_flush/promotion_steps.h"
#include "project/output.h"
#include "user_time/time_text.h"
#include "user_time/user_time.h"
#include "util/atomic_write.h"
#include "util/errctx.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory_flush {
namespace {

namespace fs = std::filesystem;

// Names this pass both in the summary line and to curate().
constexpr std::string_view kMode = "promote-micro";

bool is_blank(std::string_view text) { return util::trim(text).empty(); }

}  // namespace

std::uint64_t micro_offset(std::optional<std::string_view> offset_file, std::string_view today,
                           std::uint64_t log_length) {
  if (!offset_file) return 0;
  // Lets the file end in a newline. White space after the colon is not trimmed.
  const std::string_view text = util::trim(*offset_file);
  std::optional<std::uint64_t> offset;
  // The colon tells the two forms apart. Only the first one splits, so "2026-05-01:4:0" leaves
  // "4:0", which does not parse and gives 0.
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    if (text.substr(0, colon) != today) return 0;
    offset = util::parse_u64(text.substr(colon + 1));
  } else {
    // The plain form has no date, so the length check below is all that limits it.
    offset = util::parse_u64(text);
  }
  // An offset past the end means the log is shorter than when it was stored. One equal to the
  // length is valid and means nothing is new.
  if (!offset || *offset > log_length) return 0;
  return *offset;
}

std::string drop_imported_lines(std::string_view delta) {
  std::string kept;
  // Remembers that a line was kept, which an empty `kept` cannot tell: a blank first line still
  // needs its "\n" before the second.
  bool any = false;
  while (!delta.empty()) {
    const std::string_view line = util::next_line(delta);
    if (line.find("scope:import:") != std::string_view::npos ||
        line.find("scope:capture:") != std::string_view::npos)
      continue;
    if (any) kept += '\n';
    kept += line;
    any = true;
  }
  return kept;
}

// Reads today's log, cuts it at the stored offset, filters it, has it curated, then writes
// MEMORY.md and last the offset. An early return before the offset is written leaves the same
// bytes for the next run.
Status promote_micro(db::Database* db) {
  if (!allow_retired_promote()) return fail(retired_message("mem promote-micro"));
  // A config that fails to load does not stop the pass; the defaults are used.
  auto loaded = config::memory_config::MemoryConfig::load();
  const config::memory_config::MemoryConfig config =
      loaded ? std::move(*loaded) : config::memory_config::MemoryConfig{};
  const fs::path workspace = config::memory_config::workspace_root(config);
  // Read once, so that the log's name, the date in the offset file and the heading's stamp agree
  // even if midnight passes during the run.
  const user_time::LocalDateTime now = user_time::now_in_user_tz();
  const std::string today = user_time::format_local(now, "%Y-%m-%d");

  PromotionSummary summary;
  // Ends a run that did not fail: no-ops and skips print their summary and return success.
  auto finish = [&](std::string_view action) -> Status {
    summary.action = action;
    project::print_text(summary_line(kMode, summary));
    return {};
  };

  std::error_code ec;
  if (!fs::is_directory(memory_dir(), ec)) return finish("noop:no-memory-dir");
  const fs::path log_path = daily_log_path(today);
  const auto log_status = fs::status(log_path, ec);
  // A missing log is a normal no-op, whereas one that is there but cannot be read is an error
  // below.
  if (ec || log_status.type() == fs::file_type::not_found) return finish("noop:no-daily-log");
  auto log = util::read_file(log_path);
  if (!log) return fail(log.error().context(errctx::read(log_path)));
  summary.daily_bytes = log->size();
  if (is_blank(*log)) return finish("noop:empty-daily-log");

  const fs::path offset_path = workspace / ".promote_micro_offset";
  const auto offset_text = util::read_file(offset_path);
  std::uint64_t offset =
      micro_offset(offset_text ? std::optional<std::string_view>(*offset_text) : std::nullopt, today,
                   log->size());
  // A log rewritten under the stored offset may put it inside a character:
  // start over rather than send half of one.
  if (offset < log->size() && (static_cast<unsigned char>((*log)[offset]) & 0xC0) == 0x80) offset = 0;
  if (offset == log->size()) return finish("noop:no-new");
  // A view into `log`, which has to stay unchanged while the delta is in use.
  const std::string_view delta = std::string_view(*log).substr(offset);
  summary.delta_bytes = delta.size();
  // The offset is not moved here; the blank bytes are read again together with whatever is added
  // next.
  if (is_blank(delta)) return finish("noop:blank-delta");

  // The offset names the whole log as read, whatever the delta was filtered to.
  auto advance_offset = [&]() -> Status {
    // Uses the size as read, so lines appended to the log while the curator works lie past the
    // offset and go to the next run.
    return util::write_file_atomically(offset_path, fmt::format("{}:{}", today, log->size()));
  };
  const std::string filtered = drop_imported_lines(delta);
  if (is_blank(filtered)) {
    // Without this step the same imported lines would be read and filtered again on each run.
    if (auto written = advance_offset(); !written) return written;
    return finish("noop:import-only-delta");
  }

  MemoryFile file = read_memory_file(workspace);
  Curated curated = curate(config, current_memory_text(file.doc), filtered, kMode);
  // Returns before either file is written, so a pending migration waits as well.
  if (curated.limited) {
    project::print_error_text(fmt::format(
        "[promote-micro] WARN: promotion skipped \u2014 provider is rate/usage limited. Offset kept so "
        "this delta is retried. ({})\n",
        *curated.limited));
    return finish("skip:provider-limited");
  }
  summary.llm_returned = curated.items.size();
  summary.heuristic = curated.heuristic;
  summary.migration = file.migration;

  // MEMORY.md first, the offset after it: a failed write leaves the delta
  // to the next run.
  const std::string stamp = user_time::format_local(now, "%Y-%m-%d %H:%M");
  if (auto written = write_promotion(file, curated.items, stamp, HeadingMatch::Anywhere, summary); !written)
    return written;
  // Reached also when the curator returned no items: the delta has been judged and need not be
  // sent again.
  if (auto written = advance_offset(); !written) return written;
  const std::string action = summary.action;
  (void)finish(action);

  // Only these two actions changed MEMORY.md. The summary is already printed and the offset moved,
  // so a failed sync is reported but does not bring the delta back.
  if (db && (action == "appended" || action == "migration-only")) {
    if (auto synced = memory::sync::sync_workspace(*db, workspace); !synced) return fail(synced.error());
  }
  return {};
}

}  // namespace orv::memory_flush
