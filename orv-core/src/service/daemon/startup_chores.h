// Four small jobs of the daemon's start-up: the self principal copied from
// the core file into memory.db, a core file left under its legacy name
// renamed, scheduled runs left open by a daemon that died closed, and the
// program's version recorded. None can stop the start-up: each reports or
// drops its own errors. Run from the start-up task before the other tasks
// use the databases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "db/database.h"
#include "util/error.h"

namespace orv::daemon {

// The core file's own unmerged self principal; no row is an error.
Result<db::SelfPrincipal> read_self_principal(sqlite::Connection& core);

// The tenant ("Self"), then the principal, both INSERT OR IGNORE; the
// second only after the first succeeded.
Status seed_self_principal(db::Database& memory, const db::SelfPrincipal& principal);

// The start-up step: copies the self principal of `<root>/orv-core.db`, when
// the file and the row exist, through a short-lived plain connection.
void copy_self_principal(const std::filesystem::path& root, db::Database& memory);

// `lodestar4.db` (and its -wal and -shm files) renamed to `orv-core.db` when
// only the old name exists, with its log lines.
void rename_legacy_core_db(const std::filesystem::path& root);

// ORV_SKILL_FIRE_TIMEOUT_SECS when it is a positive integer, else 900.
std::int64_t orphan_age_secs();

// Closes the runs still "running" that started `age_secs` or more ago,
// ending them at start + age; the rows changed.
Result<std::int64_t> close_orphaned_runs(db::Database& core, std::int64_t age_secs);

// The start-up step around close_orphaned_runs, with its log lines.
void sweep_orphaned_runs(db::Database& core);

// INSERT OR REPLACE of metadata "version" (the running build's when not
// given).
Status record_version(db::Database& core, std::optional<std::string_view> version = std::nullopt);

}  // namespace orv::daemon
