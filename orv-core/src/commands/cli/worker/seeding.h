// The product's own recurring jobs, made sure of each time the worker
// starts: rows of `scheduled_tasks` created, synced to the configured
// schedule or (the daily check-in) moved. Every failure is one log line on
// standard error; nothing here ends the start-up.
#pragma once

namespace orv::db {
class Database;
}

namespace orv::worker {

// Handles every seeded job in order, reading their variables now.
void seed_default_schedules(db::Database& db);

}  // namespace orv::worker
