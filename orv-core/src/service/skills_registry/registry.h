// The typed record operations on the skill tables of orv-core.db that the
// skill executor, the skill commands and the proposer share: registry rows,
// the active servers whose names count as required tools, metrics and the
// dropping of a skill's embeddings. Each call takes the Database lock for its
// one statement and returns the database error unchanged; thread-safe as the
// Database is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skills_registry {

// What one indexing writes for a skill.
struct RegistryEntry {
  std::string name;
  std::string description;
  std::string version;
  std::string file_path;
  std::optional<std::string> directory_path;  // NULL when the path has no parent
  std::vector<std::string> required_tools;
  std::string content_hash;
};

// Inserts or updates the row of `entry.name`. `required_tools` is stored as a
// compact JSON array and `metadata` as {"version": ...}. A new row takes the
// table's defaults ("trusted", "human") and is active. An existing row keeps
// its lifecycle_state, origin and promoted_at; it is set active only while
// its lifecycle_state is "trusted" (NULL reads as trusted), so a rescan never
// makes a draft loadable nor undoes a turn-off.
Status upsert_skill(db::Database& db, const RegistryEntry& entry);

// "SELECT name FROM mcp_servers WHERE active = 1" in the order returned;
// rows that cannot be read are passed over.
Result<std::vector<std::string>> active_server_names(db::Database& db);

// Sets lifecycle_state and is_active of the row; promoted_at moves only when
// `state` is "trusted". No row is no error.
Status set_lifecycle_state(db::Database& db, std::string_view name, std::string_view state,
                           bool active);

// Registry rows whose is_active is 1 or NULL, ascending by name; the first
// unreadable row fails the call.
Result<std::vector<std::string>> active_skill_names(db::Database& db);

struct AutonomousSkill {
  std::string name;
  std::string lifecycle_state;  // "" when NULL
  std::string description;      // "" when NULL
  friend bool operator==(const AutonomousSkill&, const AutonomousSkill&) = default;
};
// Self-made skills (origin "autonomous") by name; the first unreadable row
// fails the call.
Result<std::vector<AutonomousSkill>> list_autonomous(db::Database& db);

struct AutonomousDraft {
  std::string name;
  std::string description;  // "" when NULL
  std::string file_path;
  std::string lifecycle_state;  // "" when NULL
  friend bool operator==(const AutonomousDraft&, const AutonomousDraft&) = default;
};
// Self-made skills in state "draft" or "trusted", by name; unreadable rows
// are passed over.
Result<std::vector<AutonomousDraft>> list_autonomous_drafts(db::Database& db);

struct LiveAutonomous {
  std::string name;
  std::string lifecycle_state;  // "trusted" when NULL
  std::optional<std::string> provenance;
  friend bool operator==(const LiveAutonomous&, const LiveAutonomous&) = default;
};
// Self-made skills not "deprecated", by name; the first unreadable row fails.
Result<std::vector<LiveAutonomous>> list_autonomous_live(db::Database& db);

// Deletes the skill's registry row and its embeddings in one transaction; a
// table that does not exist counts as no rows. The number deleted.
Result<std::int64_t> delete_skill_rows(db::Database& db, std::string_view name);

}  // namespace orv::skills_registry

namespace orv::skill_metrics {

// Writes the counters and rate of `skill_name`, last_used now; an existing
// row is overwritten.
Status upsert(db::Database& db, std::string_view skill_name, std::int64_t invocations,
              std::int64_t successes, std::int64_t failures, double rolling_success_rate);

}  // namespace orv::skill_metrics

namespace orv::skill_embeddings {

// Drops every embedding row of the skill; the number deleted.
Result<std::int64_t> delete_for_skill(db::Database& db, std::string_view skill_name);

}  // namespace orv::skill_embeddings
