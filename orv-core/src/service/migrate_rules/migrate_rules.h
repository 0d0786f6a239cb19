// The report of where the parameter rules stand in the core database: the
// rule count, the check that the table is not empty, and the time of
// loading every rule against loading one server's. Nothing is written.
//
// Each step prints its lines to standard output as it goes; thread-safe as
// far as the Database is.
#pragma once

#include <chrono>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::migrate_rules {

// Says the rules live in the database already, points to the check, and
// prints the rule count (0 when it cannot be counted). Never fails.
void run(db::Database& db);

// Counts the rules again: true when there is at least one (a failed count
// counts as none).
bool verify(db::Database& db);

// Times loading every rule, then the rules of "mcp-monitor", and prints
// both with the share saved. A failed load is the error.
Status performance_test(db::Database& db);

// A duration as a decimal number in the largest of s, ms, µs and ns that
// keeps it at 1 or above ("1.5ms", "250ns"; "0ns" for nothing).
std::string duration_text(std::chrono::nanoseconds elapsed);

}  // namespace orv::migrate_rules
