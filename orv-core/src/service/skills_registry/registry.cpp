// Statements on skills_registry, mcp_servers, skill_metrics and
// skill_embeddings, each run once under the Database lock with bound
// parameters.
#include "skills_registry/registry.h"

#include <array>
#include <string>
#include <utility>

#include "db/database.h"
#include "db/record_transaction.h"
#include "db/rows.h"
#include "util/json_instances.h"

namespace orv::skills_registry {

namespace {

// The lifecycle holds over indexing: only a trusted row (NULL reads as
// trusted) is switched on again; drafts, candidates and turned-off skills
// keep their flag.
constexpr std::string_view kUpsertSql = R"(INSERT INTO skills_registry
    (name, description, version, file_path, directory_path, required_tools, metadata,
     content_hash, is_active, updated_at)
  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, CURRENT_TIMESTAMP)
  ON CONFLICT(name) DO UPDATE SET
    description = excluded.description,
    version = excluded.version,
    file_path = excluded.file_path,
    directory_path = excluded.directory_path,
    required_tools = excluded.required_tools,
    metadata = excluded.metadata,
    content_hash = excluded.content_hash,
    is_active = CASE WHEN COALESCE(skills_registry.lifecycle_state, 'trusted') = 'trusted'
                     THEN 1 ELSE skills_registry.is_active END,
    updated_at = CURRENT_TIMESTAMP)";

}  // namespace

// The literal 1 for is_active in the VALUES list reaches only a new row. When the name already
// exists, the conflict branch decides the flag from the stored lifecycle_state, so rescanning a
// draft renews its text and hash but leaves its flag as it was.
Status upsert_skill(db::Database& db, const RegistryEntry& entry) {
  // The JSON texts are made before the lock is taken.
  const std::string tools = nlohmann::json(entry.required_tools).dump();
  // The inner braces form a key and value pair, which the json library reads as an object, so
  // version "1.0" becomes {"version":"1.0"} and not an array.
  const std::string metadata = nlohmann::json{{"version", entry.version}}.dump();
  return db.with([&](db::Connection& c) -> Status {
    // The arguments fill ?1 to ?8 by position, so their order must follow the column list of
    // kUpsertSql. An empty directory_path is stored as NULL.
    auto done = c.execute(kUpsertSql, entry.name, entry.description, entry.version,
                          entry.file_path, entry.directory_path, tools, metadata,
                          entry.content_hash);
    // Only failure matters here; the count of changed rows is dropped, so a caller cannot tell an
    // insert from an update.
    if (!done) return fail(std::move(done).error());
    return {};
  });
}

// A NULL in active does not equal 1, so such a server is left out, unlike a skill, where
// active_skill_names counts NULL as active. The query has no ORDER BY, so callers must not rely on
// the order.
Result<std::vector<std::string>> active_server_names(db::Database& db) {
  return db.with([](db::Connection& c) {
    return db::query_readable_rows(c, "SELECT name FROM mcp_servers WHERE active = 1",
                                   [](const db::Statement& st) { return db::read_text(st, 0); });
  });
}

// The state text is stored as given, with no check against the known states, and the flag is taken
// separately from it. A caller must therefore pass a pair that fits, such as "deprecated" with
// false.
Status set_lifecycle_state(db::Database& db, std::string_view name, std::string_view state,
                           bool active) {
  const int flag = active ? 1 : 0;
  return db.with([&](db::Connection& c) -> Status {
    // ?1 is bound once and used twice, as the new state and as the test for the promotion time.
    // Setting "trusted" on a row that is already trusted renews promoted_at; other states write
    // the old value back.
    auto done = c.execute(
        "UPDATE skills_registry SET lifecycle_state = ?1, is_active = ?2, "
        "promoted_at = CASE WHEN ?1 = 'trusted' THEN CURRENT_TIMESTAMP ELSE promoted_at END, "
        "updated_at = CURRENT_TIMESTAMP WHERE name = ?3",
        state, flag, name);
    // An update that matches no row is still a success for the database, and the count is not
    // looked at, so an unknown name gives no error.
    if (!done) return fail(std::move(done).error());
    return {};
  });
}

namespace {

// Shared path of the strict listings: runs `sql`, which takes no parameters, and hands each row to
// `read`. An error from `read` ends the whole call, whereas the listings built on
// query_readable_rows leave that row out and go on.
template <class Reader>
auto all_rows(db::Database& db, std::string_view sql, Reader read) {
  // The return type is spelled out because the two returns below differ in type, a bare failure
  // and a collected result, and the compiler could not deduce one from both.
  return db.with([&](db::Connection& c) -> decltype(db::collect_rows(
                                            std::declval<db::Statement&>(), read)) {
    auto st = c.cached(sql);
    if (!st) return fail(st.error());
    return db::collect_rows(*st, read);
  });
}

}  // namespace

// Only the flag is tested, not lifecycle_state, so a draft whose is_active is 1 is listed too.
Result<std::vector<std::string>> active_skill_names(db::Database& db) {
  return all_rows(db, "SELECT name FROM skills_registry WHERE COALESCE(is_active, 1) = 1 ORDER BY name",
                  [](const db::Statement& st) { return db::read_text(st, 0); });
}

// The flag plays no part here, so turned-off and deprecated skills are listed as well. The reader
// takes columns by index, so the SELECT order and the read_text calls must change together.
Result<std::vector<AutonomousSkill>> list_autonomous(db::Database& db) {
  return all_rows(db,
                  "SELECT name, COALESCE(lifecycle_state,''), COALESCE(description,'') FROM "
                  "skills_registry WHERE origin = 'autonomous' ORDER BY name",
                  [](const db::Statement& st) -> Result<AutonomousSkill> {
                    auto name = db::read_text(st, 0);
                    if (!name) return fail(name.error());
                    auto state = db::read_text(st, 1);
                    if (!state) return fail(state.error());
                    auto description = db::read_text(st, 2);
                    if (!description) return fail(description.error());
                    return AutonomousSkill{std::move(*name), std::move(*state),
                                           std::move(*description)};
                  });
}

// A NULL lifecycle_state becomes '' in the filter and matches neither state, so such a row is left
// out here, although upsert_skill and list_autonomous_live treat NULL as trusted.
Result<std::vector<AutonomousDraft>> list_autonomous_drafts(db::Database& db) {
  return db.with([](db::Connection& c) {
    return db::query_readable_rows(
        c,
        "SELECT name, COALESCE(description,''), file_path, COALESCE(lifecycle_state,'') FROM "
        "skills_registry WHERE origin = 'autonomous' AND COALESCE(lifecycle_state,'') IN "
        "('draft','trusted') ORDER BY name",
        [](const db::Statement& st) -> Result<AutonomousDraft> {
          auto name = db::read_text(st, 0);
          if (!name) return fail(name.error());
          auto description = db::read_text(st, 1);
          if (!description) return fail(description.error());
          auto path = db::read_text(st, 2);
          if (!path) return fail(path.error());
          auto state = db::read_text(st, 3);
          if (!state) return fail(state.error());
          return AutonomousDraft{std::move(*name), std::move(*description), std::move(*path),
                                 std::move(*state)};
        });
  });
}

// NULL is replaced in two ways: the SELECT shows it as 'trusted', while the filter turns it into
// ''. Without the second COALESCE, NULL <> 'deprecated' would be NULL and the row would drop out.
Result<std::vector<LiveAutonomous>> list_autonomous_live(db::Database& db) {
  return all_rows(db,
                  "SELECT name, COALESCE(lifecycle_state,'trusted'), provenance FROM "
                  "skills_registry WHERE origin = 'autonomous' AND "
                  "COALESCE(lifecycle_state,'') <> 'deprecated' ORDER BY name",
                  [](const db::Statement& st) -> Result<LiveAutonomous> {
                    auto name = db::read_text(st, 0);
                    if (!name) return fail(name.error());
                    auto state = db::read_text(st, 1);
                    if (!state) return fail(state.error());
                    // Read as an optional so that a NULL provenance stays apart from an empty text
                    // and does not fail the listing.
                    auto provenance = db::read_optional_text(st, 2);
                    if (!provenance) return fail(provenance.error());
                    return LiveAutonomous{std::move(*name), std::move(*state),
                                          std::move(*provenance)};
                  });
}

namespace {

// Tells the case by SQLite's message text, so it depends on that wording reaching the error
// message unchanged.
bool missing_table(const Error& error) {
  return error.message().find("no such table") != std::string::npos;
}


}  // namespace

Result<std::int64_t> delete_skill_rows(db::Database& db, std::string_view name) {
  // Each statement takes the name as its sole parameter, which lets one loop run them all. Another
  // table keyed by skill name needs a new entry and a larger array size.
  static constexpr std::array<std::string_view, 2> kStatements = {
      "DELETE FROM skills_registry WHERE name = ?1",
      "DELETE FROM skill_embeddings WHERE skill_name = ?1",
  };
  return db.with([&](db::Connection& c) {
    // Both deletes share one transaction, so an error in the second does not leave the registry
    // row gone with its embeddings still there.
    return db::in_write_transaction<std::int64_t>(
        c, [&](db::Connection& tx) -> Result<std::int64_t> {
          std::int64_t deleted = 0;
          for (std::string_view sql : kStatements) {
            auto n = tx.execute(sql, name);
            if (n) {
              // Counts add up over the tables: one registry row and two embeddings give 3, and an
              // unknown name gives 0.
              deleted += *n;
            } else if (!missing_table(n.error())) {
              // A missing table is passed over and the loop goes on; any other error leaves the
              // callback as a failure, so the transaction is not completed.
              return fail(n.error());
            }
          }
          return deleted;
        });
  });
}

}  // namespace orv::skills_registry

namespace orv::skill_metrics {

// The counters are totals, not increments: writing 3 invocations and then 4 leaves 4, not 7. The
// rate is stored as given and is not worked out from the counters, so the caller must keep them in
// step.
Status upsert(db::Database& db, std::string_view skill_name, std::int64_t invocations,
              std::int64_t successes, std::int64_t failures, double rolling_success_rate) {
  return db.with([&](db::Connection& c) -> Status {
    auto done = c.execute(
        "INSERT INTO skill_metrics (skill_name, invocations, successes, failures, "
        "rolling_success_rate, last_used) VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP) "
        "ON CONFLICT(skill_name) DO UPDATE SET invocations = excluded.invocations, "
        "successes = excluded.successes, failures = excluded.failures, "
        "rolling_success_rate = excluded.rolling_success_rate, last_used = CURRENT_TIMESTAMP",
        skill_name, invocations, successes, failures, rolling_success_rate);
    if (!done) return fail(std::move(done).error());
    return {};
  });
}

}  // namespace orv::skill_metrics

namespace orv::skill_embeddings {

// Passes on the count from execute, so a skill without embeddings gives 0 and not an error. Unlike
// delete_skill_rows, a missing table is an error here.
Result<std::int64_t> delete_for_skill(db::Database& db, std::string_view skill_name) {
  return db.with([&](db::Connection& c) {
    return c.execute("DELETE FROM skill_embeddings WHERE skill_name = ?1", skill_name);
  });
}

}  // namespace orv::skill_embeddings
