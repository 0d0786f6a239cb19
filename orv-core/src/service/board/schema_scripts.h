// The SQL texts of the board.db schema scripts "001" to "003", each run by
// the migration runner as one batch inside one write transaction.
#pragma once

#include <string>

namespace orv::board::migrate {

// Every table, index, trigger and seed of the first installation. Each
// CREATE is IF NOT EXISTS and each seed INSERT OR IGNORE, so the script
// does nothing on a file that already has them.
const std::string& script_001();
// The workflow templates table and its partial index.
const std::string& script_002();
// Rebuilds `tasks` so its status check admits "plan". Not idempotent: it
// must run once, on a connection with foreign keys off, or dropping the
// old table would cascade into every child table.
const std::string& script_003();

}  // namespace orv::board::migrate
