// The process-wide core database: the one `Database` that start-up opens,
// kept where code without a handle of its own can reach it. Thread-safe.
#pragma once

#include <memory>

namespace orv::db {

class Database;

// The slot is filled at most once and never emptied. Returns whatever the
// slot holds after the call (the earlier database when it was full).
std::shared_ptr<Database> install_global_database(std::shared_ptr<Database> database);
// The installed database, or null before start-up has opened it.
std::shared_ptr<Database> global_database();

}  // namespace orv::db
