// The migration runner of the core file: brings a file of any age up to the
// schema head, one numbered migration at a time, then runs the upkeep steps.
//
// Every migration runs with its version row in one write transaction
// (BEGIN IMMEDIATE) that first re-reads the stored version, so a process
// killed midway or two processes migrating the same old file leave a file
// the next open migrates cleanly: nothing half-applied, nothing applied twice.
#include "db/database.h"

#include <fmt/format.h>

#include <climits>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/migrations/migrations.h"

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

constexpr Migration kLate[] = {
    {68, run_migration_068},
    {70, run_migration_070},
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

// Runs one migration in its own write transaction. The stored version is
// read again once the write lock is held: when another process recorded
// this migration (or a later one) meanwhile, nothing is done. On any
// failure the transaction is rolled back and the error returned unchanged.
Status apply(Database& db, const Migration& m) {
  std::vector<std::string> lines;
  bool ran = false;
  Status st = db.with([&](Connection& c) -> Status {
    if (auto begin = c.execute_batch("BEGIN IMMEDIATE"); !begin) return begin;
    auto current = read_schema_version(c);
    if (!current) {
      rollback(c);
      return fail(current.error());
    }
    if (*current >= m.number) {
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

Status migrate(Database& db, int last) {
  // Unreadable counts as a new file: every migration probes what it adds.
  int stored = read_schema_version(db).value_or(0);

  if (auto st = apply_each(db, kEarly, stored, last); !st) return st;
  if (auto st = apply_after_fresh_read(db, kMigration066, last); !st) return st;
  if (auto st = apply_after_fresh_read(db, kMigration067, last); !st) return st;
  if (auto st = apply_each(db, kLate, stored, last); !st) return st;

  // Migrations 71 to 108 join here, decided against `stored` like 68 and 70,
  // in this order: 71 to 88, 90 to 94, then 89, then 95 to 98; then 99 to
  // 105, each also run (whatever `stored` says) when its repair probe finds
  // its table, column or rows missing; then 106 to 108.
  return {};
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
