// The watched-source sync, its summary, the daemon tick's body and the
// removal of one library source.
#include "memory/library_sync.h"

#include <fmt/format.h>

#include <atomic>
#include <system_error>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/library_cards.h"
#include "memory/library_ingest.h"
#include "memory/library_sources.h"
#include "memory/stderr_line.h"
#include "memory/sync.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::library {

namespace fs = std::filesystem;

std::int64_t sync_interval_from_env() {
  const auto raw = env::get("ORV_LIBRARY_SYNC_INTERVAL_S");
  if (!raw) return kDefaultSyncIntervalS;
  return util::parse_i64(*raw).value_or(kDefaultSyncIntervalS);
}

namespace {

// Whether the file's metadata can be read (following links).
bool file_readable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

}  // namespace

Result<SyncStats> sync_watched(db::Database& memory_db, const fs::path& project_root,
                               const config::memory_config::MemoryConfig& config, std::optional<std::int64_t> only_id,
                               bool force, bool recard, const IngestSeams& seams) {
  const std::int64_t interval = sync_interval_from_env();
  auto rows = list_sources(memory_db);
  if (!rows) return fail(rows.error());

  SyncStats stats;
  for (const SourceRow& row : *rows) {
    if (only_id) {
      if (row.id != *only_id) continue;
    } else {
      if (!row.watch) continue;
      if (row.broken_reason && !force) {
        ++stats.skipped;
        continue;
      }
      if (!row.broken_reason && !force && !is_sync_due(memory_db, row.id, interval)) continue;
    }
    ++stats.checked;

    auto mark = [&](std::string_view reason) -> Status {
      if (auto s = mark_broken(memory_db, row.source_key, reason); !s) return s;
      ++stats.broken;
      return {};
    };
    if (!row.abs_path) {
      if (auto s = mark("source has no path on disk"); !s) return fail(s.error());
      continue;
    }
    const fs::path path(*row.abs_path);
    if (!file_readable(path)) {
      if (auto s = mark("missing"); !s) return fail(s.error());
      continue;
    }
    auto outcome = ingest_file(memory_db, project_root, path, row.watch, row.inject_opt_in, seams);
    if (!outcome) {
      if (auto s = mark(outcome.error().message()); !s) return fail(s.error());
      continue;
    }
    if (outcome->unchanged) {
      if (auto s = mark_synced(memory_db, row.source_key); !s) return fail(s.error());
      ++stats.unchanged;
      continue;
    }
    ++stats.reindexed;
    if (recard) {
      // A declined card or a failing generator leaves the sync's counts as
      // they are: the card is tried again at the next re-index.
      auto card = cards::generate_card(memory_db, config, outcome->source_key, outcome->display_name, outcome->kind);
      if (card && card->kind == cards::CardOutcome::Kind::Carded) ++stats.recarded;
    }
  }
  return stats;
}

Result<SyncStats> sync_watched(db::Database& memory_db, const fs::path& project_root,
                               const config::memory_config::MemoryConfig& config, std::optional<std::int64_t> only_id,
                               bool force, bool recard) {
  return sync_watched(memory_db, project_root, config, only_id, force, recard, IngestSeams{});
}

std::string sync_summary(const SyncStats& s) {
  return fmt::format(
      "{} checked \u00b7 {} unchanged \u00b7 {} re-indexed \u00b7 {} re-carded \u00b7 {} broken \u00b7 {} skipped "
      "(already broken)",
      s.checked, s.unchanged, s.reindexed, s.recarded, s.broken, s.skipped);
}

bool library_tick(db::Database& memory_db, const fs::path& project_root) {
  static std::atomic<bool> busy{false};
  bool expected = false;
  if (!busy.compare_exchange_strong(expected, true)) return false;

  auto config = config::memory_config::MemoryConfig::load();
  const config::memory_config::MemoryConfig settings = config ? *config : config::memory_config::MemoryConfig{};
  auto stats = sync_watched(memory_db, project_root, settings, std::nullopt, false, true);
  if (!stats) {
    write_stderr_line("[library-sync] failed: " + stats.error().chain());
  } else if (stats->checked != 0) {
    write_stderr_line("[library-sync] " + sync_summary(*stats));
  }
  busy.store(false);
  return true;
}

Result<std::string> remove_source(db::Database& memory_db, std::int64_t id) {
  auto key = source_key_by_id(memory_db, id);
  if (!key) return fail(key.error());
  if (!*key) return fail(fmt::format("no library source with id {}", id));
  if (auto s = sync::unindex_library_source(memory_db, **key, id); !s) return fail(s.error());
  return std::move(**key);
}

}  // namespace orv::memory::library
