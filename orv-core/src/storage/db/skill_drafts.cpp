// The registry rows of learned drafts: the insert that registers an inert
// draft (a name taken already leaves the existing row alone), and its undo
// when the draft's files could not be written.
#include <span>
#include <string>
#include <string_view>

#include "db/database.h"
#include "util/json_instances.h"

namespace orv::db {

namespace {

// Registers a learned draft as an inactive row and can take that row back. The insert fixes
// `is_active` 0, state 'draft' and origin 'autonomous'; the delete requires the same state and
// origin, so a skill promoted since or made by someone else is not removed. Those literals must
// stay equal in both statements, or the undo would stop finding its rows.
constexpr std::string_view kInsertDraftSql =
    "INSERT OR IGNORE INTO skills_registry (name, description, version, file_path, "
    "directory_path, required_tools, metadata, content_hash, is_active, lifecycle_state, origin, "
    "provenance, updated_at) VALUES (?, ?, '0.1.0', ?, ?, ?, ?, ?, 0, 'draft', 'autonomous', ?, "
    "CURRENT_TIMESTAMP)";
constexpr std::string_view kForgetDraftSql =
    "DELETE FROM skills_registry WHERE name = ?1 AND origin = 'autonomous' AND lifecycle_state = "
    "'draft'";

}  // namespace

// Gives true if a row was added and false if the insert was ignored. After false,
// `forget_skill_draft` must not be used as an undo: it could delete an earlier draft of the same
// name.
Result<bool> Database::insert_skill_draft(std::string_view name, std::string_view description,
                                          std::string_view file_path,
                                          std::string_view directory_path,
                                          std::span<const std::string> required_servers,
                                          std::string_view content_hash,
                                          std::string_view provenance) {
  nlohmann::json server_list = nlohmann::json::array();
  // The server names end up in the `required_tools` column as a JSON array; an empty span is
  // stored as "[]".
  for (const auto& server : required_servers) server_list.push_back(server);
  const std::string servers = server_list.dump();
  const std::string metadata = nlohmann::json{{"version", "0.1.0"}}.dump();
  return with([&](Connection& c) -> Result<bool> {
    // The placeholders are unnumbered, so these arguments must keep the order of the ? marks.
    auto changed = c.execute_cached(kInsertDraftSql, name, description, file_path, directory_path,
                                    servers, metadata, content_hash, provenance);
    if (!changed) return fail(changed.error());
    return *changed > 0;
  });
}

// Succeeds even if nothing matched, so it can be repeated.
Status Database::forget_skill_draft(std::string_view name) {
  return with([&](Connection& c) -> Status {
    auto changed = c.execute_cached(kForgetDraftSql, name);
    if (!changed) return fail(changed.error());
    return {};
  });
}

}  // namespace orv::db
