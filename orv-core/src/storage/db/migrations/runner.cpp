// The migration runner of the core file: brings a file of any age up to the
// schema head, one numbered migration at a time, then runs the upkeep steps.
//
// Every migration runs with its version row in one write transaction
// (BEGIN IMMEDIATE) that first checks again, under the write lock, that its
// work is still to do, so a process killed midway or two processes migrating
// the same old file leave a file the next open migrates cleanly: nothing
// half-applied, nothing applied twice. A file whose version claims more than
// its tables hold gets migrations 99 to 105 again where their checks find
// something missing.
#include "db/database.h"

#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/migrations/migrations.h"
#include "db/probes.h"

namespace orv::db {

namespace {

using Body = Status (*)(Connection&);

struct Migration {
  int number;
  Body body;
};

// In the order they run. Numbers missing here never existed (19, 20, 47,
// 49, 63, 64, 69): a file stored between two numbers goes on with the next.
constexpr Migration kEarly[] = {
    {3, run_migration_003},
    {4, run_migration_004},
    {5, run_migration_005},
    {6, run_migration_006},
    {7, run_migration_007},
    {8, run_migration_008},
    {9, run_migration_009},
    {10, run_migration_010},
    {11, run_migration_011},
    {12, run_migration_012},
    {13, run_migration_013},
    {14, run_migration_014},
    {15, run_migration_015},
    {16, run_migration_016},
    {17, run_migration_017},
    {18, run_migration_018},
    {21, run_migration_021},
    {22, run_migration_022},
    {23, run_migration_023},
    {24, run_migration_024},
    {25, run_migration_025},
    {26, run_migration_026},
    {27, run_migration_027},
    {28, run_migration_028},
    {29, run_migration_029},
    {30, run_migration_030},
    {31, run_migration_031},
    {32, run_migration_032},
    {33, run_migration_033},
    {34, run_migration_034},
    {35, run_migration_035},
    {36, run_migration_036},
    {37, run_migration_037},
    {38, run_migration_038},
    {39, run_migration_039},
    {40, run_migration_040},
    {41, run_migration_041},
    {42, run_migration_042},
    {43, run_migration_043},
    {44, run_migration_044},
    {45, run_migration_045},
    {46, run_migration_046},
    {48, run_migration_048},
    {50, run_migration_050},
    {51, run_migration_051},
    {52, run_migration_052},
    {53, run_migration_053},
    {54, run_migration_054},
    {55, run_migration_055},
    {56, run_migration_056},
    {57, run_migration_057},
    {58, run_migration_058},
    {59, run_migration_059},
    {60, run_migration_060},
    {61, run_migration_061},
    {62, run_migration_062},
    {65, run_migration_065},
};

// Each decided against a fresh read of the stored version.
constexpr Migration kMigration066 = {66, run_migration_066};
constexpr Migration kMigration067 = {67, run_migration_067};

// 88 goes on with 90; 89 runs after 94 (apply_by_row); 91 is decided by its
// own row (apply_by_row).
constexpr Migration kLate[] = {
    {68, run_migration_068}, {70, run_migration_070}, {71, run_migration_071}, {72, run_migration_072},
    {73, run_migration_073}, {74, run_migration_074}, {75, run_migration_075}, {76, run_migration_076},
    {77, run_migration_077}, {78, run_migration_078}, {79, run_migration_079}, {80, run_migration_080},
    {81, run_migration_081}, {82, run_migration_082}, {83, run_migration_083}, {84, run_migration_084},
    {85, run_migration_085}, {86, run_migration_086}, {87, run_migration_087}, {88, run_migration_088},
    {90, run_migration_090},
};
// Migration 91 records itself only once it has sealed every secret stored in
// the clear; until then it runs again on each open, whatever the version.
constexpr Migration kMigration091 = {91, run_migration_091};
constexpr Migration kAfter091[] = {
    {92, run_migration_092},
    {93, run_migration_093},
    {94, run_migration_094},
};
constexpr Migration kMigration089 = {89, run_migration_089};
constexpr Migration kAfter089[] = {
    {95, run_migration_095},
    {96, run_migration_096},
    {97, run_migration_097},
    {98, run_migration_098},
};

// The repair checks: true when what the migration makes is missing, so it
// runs again on a file whose version is already past it. A probe that fails
// reads as "not found".
bool replays_lack_rubric(Database& db) { return has_turn_replays_table(db) && !has_turn_replays_rubric_column(db); }

bool lateness_or_findings_missing(Database& db) {
  auto graded = db.with([](Connection& c) { return count_lateness_graded_column(c); });
  return !graded || *graded == 0 || !has_loop_findings_table(db);
}

bool watches_missing(Database& db) { return !has_loop_watches_table(db); }
bool timezone_missing(Database& db) { return !has_scheduled_tasks_timezone_column(db); }
bool members_missing(Database& db) { return !has_circle_members_table(db); }
bool receipts_missing(Database& db) { return !has_circle_receipts_table(db); }

bool brand_connectors_missing(Database& db) {
  auto rows = count_brand_connector_rows(db);
  return !rows || *rows < 4;
}

struct Repairable {
  Migration migration;
  bool (*missing)(Database&);
};

constexpr Repairable kRepairable[] = {
    {{99, run_migration_099}, replays_lack_rubric},     {{100, run_migration_100}, lateness_or_findings_missing},
    {{101, run_migration_101}, watches_missing},        {{102, run_migration_102}, timezone_missing},
    {{103, run_migration_103}, members_missing},        {{104, run_migration_104}, receipts_missing},
    {{105, run_migration_105}, brand_connectors_missing},
};

constexpr Migration kHead[] = {
    {106, run_migration_106},
    {107, run_migration_107},
    {108, run_migration_108},
    {109, run_migration_109},
};

// What the runner checks again once it holds the write lock, before the
// migration's body runs: whether another process did the work meanwhile.
enum class Recheck {
  kVersion,  // skipped when the stored version has reached the number
  kRow,      // skipped when the migration's own version row is there
  kNone,     // a repair: its body is safe to repeat, so it just runs
};

void rollback(Connection& c) {
  if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
}

void write_line(std::string_view line) { fmt::print(stderr, "{}\n", line); }

// The DEBUG lines of the migration running on this thread, while it runs.
std::vector<std::string>*& pending_lines() {
  thread_local std::vector<std::string>* lines = nullptr;
  return lines;
}

Result<bool> version_row_exists(Connection& c, int number) {
  auto table = c.table_exists("schema_version");
  if (!table || !*table) return table;
  return c.query_exists("SELECT 1 FROM schema_version WHERE version = ?1", static_cast<std::int64_t>(number));
}

// Whether the work of `m` is still to do, asked under the write lock.
Result<bool> still_needed(Connection& c, const Migration& m, Recheck recheck) {
  switch (recheck) {
    case Recheck::kVersion: {
      auto current = read_schema_version(c);
      if (!current) return fail(current.error());
      return *current < m.number;
    }
    case Recheck::kRow: {
      auto recorded = version_row_exists(c, m.number);
      if (!recorded) return fail(recorded.error());
      return !*recorded;
    }
    case Recheck::kNone:
      break;
  }
  return true;
}

// Runs one migration in its own write transaction. Once the write lock is
// held the runner checks again that the work is still to do (`recheck`):
// when another process did it meanwhile, nothing is done. On any failure the
// transaction is rolled back and the error returned unchanged.
Status apply(Database& db, const Migration& m, Recheck recheck = Recheck::kVersion) {
  std::vector<std::string> lines;
  bool ran = false;
  Status st = db.with([&](Connection& c) -> Status {
    if (auto begin = c.execute_batch("BEGIN IMMEDIATE"); !begin) return begin;
    auto needed = still_needed(c, m, recheck);
    if (!needed) {
      rollback(c);
      return fail(needed.error());
    }
    if (!*needed) {
      rollback(c);
      return {};
    }
    Status body = [&] {
      struct Collect {
        explicit Collect(std::vector<std::string>* to) { pending_lines() = to; }
        ~Collect() { pending_lines() = nullptr; }
      } collect(&lines);
      return m.body(c);
    }();
    if (!body) {
      rollback(c);
      return body;
    }
    if (auto commit = c.execute_batch("COMMIT"); !commit) {
      rollback(c);
      return commit;
    }
    ran = true;
    return {};
  });
  if (ran) {
    for (const auto& line : lines) write_line(line);
  }
  return st;
}

Status apply_each(Database& db, std::span<const Migration> migrations, int stored, int last) {
  for (const Migration& m : migrations) {
    if (m.number > last) return {};
    if (stored >= m.number) continue;
    if (auto st = apply(db, m); !st) return st;
  }
  return {};
}

// 66 and 67 are decided against the version as it stands when their turn
// comes, not the one read at the start of the run.
Status apply_after_fresh_read(Database& db, const Migration& m, int last) {
  if (m.number > last) return {};
  auto fresh = read_schema_version(db);
  if (!fresh) return fail(fresh.error());
  if (*fresh >= m.number) return {};
  return apply(db, m);
}

// Migrations the version alone cannot decide, their own row does: 89 runs
// after 90 to 94, so a file stored at 90 to 94 may lack it, and 91 stays
// unrecorded while secrets are left unsealed. A failed read leaves the
// decision to the version.
Status apply_by_row(Database& db, const Migration& m, int stored, int last) {
  if (m.number > last) return {};
  if (stored < m.number) return apply(db, m, Recheck::kRow);
  auto recorded = db.with([&](Connection& c) { return version_row_exists(c, m.number); });
  if (!recorded || *recorded) return {};
  return apply(db, m, Recheck::kRow);
}

// 99 to 105 run when the version is below them, and again, as repairs, when
// their check finds their table, column or rows missing.
Status apply_repairable(Database& db, int stored, int last) {
  for (const Repairable& r : kRepairable) {
    if (r.migration.number > last) return {};
    if (stored < r.migration.number) {
      if (auto st = apply(db, r.migration); !st) return st;
    } else if (r.missing(db)) {
      if (auto st = apply(db, r.migration, Recheck::kNone); !st) return st;
    }
  }
  return {};
}

Status migrate(Database& db, int last) {
  // Unreadable counts as a new file: every migration probes what it adds.
  int stored = read_schema_version(db).value_or(0);

  if (auto st = apply_each(db, kEarly, stored, last); !st) return st;
  if (auto st = apply_after_fresh_read(db, kMigration066, last); !st) return st;
  if (auto st = apply_after_fresh_read(db, kMigration067, last); !st) return st;
  if (auto st = apply_each(db, kLate, stored, last); !st) return st;
  if (auto st = apply_by_row(db, kMigration091, stored, last); !st) return st;
  if (auto st = apply_each(db, kAfter091, stored, last); !st) return st;
  if (auto st = apply_by_row(db, kMigration089, stored, last); !st) return st;
  if (auto st = apply_each(db, kAfter089, stored, last); !st) return st;
  if (auto st = apply_repairable(db, stored, last); !st) return st;
  return apply_each(db, kHead, stored, last);
}

// After the last migration; none of these can fail the run.
void upkeep(Database& db) {
  const bool debug = debug_enabled();
  if (auto locked = lock_servers_to_bundled_node(db); !locked && debug) {
    fmt::print(stderr, "Warning: could not lock servers to bundled Node: {}\n", locked.error().message());
  }
  if (auto views = db.create_intelligence_views(); !views && debug) {
    fmt::print(stderr, "Warning: Failed to create intelligence views: {}\n", views.error().message());
  }
  if (auto removed = delete_orphan_intent_mappings(db); removed && *removed > 0 && debug) {
    fmt::print(stderr, "Cleaned {} orphan intent mapping(s) for removed servers\n", *removed);
  }
}

}  // namespace

void debug_after_commit(std::string line) {
  if (!debug_enabled()) return;
  if (auto* lines = pending_lines()) {
    lines->push_back(std::move(line));
  } else {
    write_line(line);
  }
}

Status run_migrations_until(Database& db, int last) { return migrate(db, last); }

Status run_migrations(Database& db) {
  if (auto st = migrate(db, INT_MAX); !st) return st;
  upkeep(db);
  return {};
}

}  // namespace orv::db
