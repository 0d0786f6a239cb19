// The numbered migrations of the core file. Each runs its statements on a
// connection whose lock and transaction the runner (db/migrations/runner.cpp)
// already holds, and ends with its own version row (or metadata mark).
// None opens or commits a transaction of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

class Database;

// Runs the migrations numbered up to `last` in the runner's order and stops
// there, without the upkeep steps that follow the last migration. Leaves a
// file as an older build would have left it; run_migrations is this with no
// bound, followed by the upkeep.
Status run_migrations_until(Database& db, int last);

// Queues a DEBUG line (text without the line end) of the migration that is
// running: the runner writes it to standard error once that migration's
// transaction has committed, and drops it when the transaction rolls back.
// Does nothing when DEBUG is unset; outside a migration it writes at once.
void debug_after_commit(std::string line);

// 3 to 14 (db/migrations/m003_014.cpp).
Status run_migration_003(Connection& c);
Status run_migration_004(Connection& c);
Status run_migration_005(Connection& c);
Status run_migration_006(Connection& c);
Status run_migration_007(Connection& c);
// Marks itself in `metadata` ('schema_version' = '8'), not in schema_version.
Status run_migration_008(Connection& c);
Status run_migration_009(Connection& c);
Status run_migration_010(Connection& c);
Status run_migration_011(Connection& c);
Status run_migration_012(Connection& c);
Status run_migration_013(Connection& c);
Status run_migration_014(Connection& c);

// 15 to 70 (db/migrations/m015_052.cpp, m053_070.cpp; shared steps in
// m015_070.cpp). What each reports under DEBUG goes through
// debug_after_commit, so it is written only once the migration committed.
Status run_migration_015(Connection& c);
Status run_migration_016(Connection& c);
Status run_migration_017(Connection& c);
Status run_migration_018(Connection& c);
Status run_migration_021(Connection& c);
Status run_migration_022(Connection& c);
Status run_migration_023(Connection& c);
Status run_migration_024(Connection& c);
Status run_migration_025(Connection& c);
Status run_migration_026(Connection& c);
Status run_migration_027(Connection& c);
Status run_migration_028(Connection& c);
Status run_migration_029(Connection& c);
Status run_migration_030(Connection& c);
Status run_migration_031(Connection& c);
Status run_migration_032(Connection& c);
Status run_migration_033(Connection& c);
Status run_migration_034(Connection& c);
Status run_migration_035(Connection& c);
Status run_migration_036(Connection& c);
Status run_migration_037(Connection& c);
Status run_migration_038(Connection& c);
Status run_migration_039(Connection& c);
Status run_migration_040(Connection& c);
Status run_migration_041(Connection& c);
Status run_migration_042(Connection& c);
Status run_migration_043(Connection& c);
Status run_migration_044(Connection& c);
Status run_migration_045(Connection& c);
Status run_migration_046(Connection& c);
Status run_migration_048(Connection& c);
Status run_migration_050(Connection& c);
Status run_migration_051(Connection& c);
Status run_migration_052(Connection& c);
Status run_migration_053(Connection& c);
Status run_migration_054(Connection& c);
Status run_migration_055(Connection& c);
Status run_migration_056(Connection& c);
Status run_migration_057(Connection& c);
Status run_migration_058(Connection& c);
Status run_migration_059(Connection& c);
Status run_migration_060(Connection& c);
Status run_migration_061(Connection& c);
Status run_migration_062(Connection& c);
Status run_migration_065(Connection& c);
Status run_migration_066(Connection& c);
Status run_migration_067(Connection& c);
Status run_migration_068(Connection& c);
Status run_migration_070(Connection& c);

// 71 to 90 (db/migrations/m071_090.cpp).
Status run_migration_071(Connection& c);
Status run_migration_072(Connection& c);
Status run_migration_073(Connection& c);
Status run_migration_074(Connection& c);
Status run_migration_075(Connection& c);
Status run_migration_076(Connection& c);
Status run_migration_077(Connection& c);
Status run_migration_078(Connection& c);
Status run_migration_079(Connection& c);
Status run_migration_080(Connection& c);
Status run_migration_081(Connection& c);
Status run_migration_082(Connection& c);
Status run_migration_083(Connection& c);
Status run_migration_084(Connection& c);
Status run_migration_085(Connection& c);
Status run_migration_086(Connection& c);
Status run_migration_087(Connection& c);
Status run_migration_088(Connection& c);
Status run_migration_089(Connection& c);
Status run_migration_090(Connection& c);

// 91 to 101 (db/migrations/m091_101.cpp).
Status run_migration_091(Connection& c);
Status run_migration_092(Connection& c);
Status run_migration_093(Connection& c);
Status run_migration_094(Connection& c);
Status run_migration_095(Connection& c);
Status run_migration_096(Connection& c);
Status run_migration_097(Connection& c);
Status run_migration_098(Connection& c);
Status run_migration_099(Connection& c);
Status run_migration_100(Connection& c);
Status run_migration_101(Connection& c);

// Secrets of the core file still stored in the clear (credential values,
// OAuth client secrets) sealed under the install key beside the file, inside
// the caller's transaction: migration 91's sealing on its own, for a file on
// which an earlier build recorded 91 without sealing them. Without a usable
// key they stay as they are and are counted, with the reason.
struct ClearSecrets {
  std::int64_t sealed = 0;
  std::int64_t left_clear = 0;
  std::string problem;  // why some are left in the clear
};
Result<ClearSecrets> seal_clear_secrets(Connection& c);
// Migration 91's lines for that outcome (none when nothing was found); call
// once the transaction has committed.
void report_clear_secrets(const ClearSecrets& outcome);

// 102 to 108 (db/migrations/m102_108.cpp).
Status run_migration_102(Connection& c);
Status run_migration_103(Connection& c);
Status run_migration_104(Connection& c);
Status run_migration_105(Connection& c);
Status run_migration_106(Connection& c);
Status run_migration_107(Connection& c);
Status run_migration_108(Connection& c);

// 109 (db/migrations/m109.cpp).
Status run_migration_109(Connection& c);

// The fixed line a migration of 15 to 70 reports when DEBUG is set, without
// its line end ("" when it reports nothing, and for 62, 65 and 66, whose
// lines carry the counts of the rows they changed).
std::string_view migration_message(int version);

}  // namespace orv::db
