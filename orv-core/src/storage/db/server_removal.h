// What removing an MCP server deletes: every table of the core file that
// holds rows of a server, keyed by its id (`server_id`) or by its name
// (`server_name`), in the order the removal deletes them (children before
// the rows their foreign keys point at, the server row last), and the tables
// whose orphans the removal sweeps. The operations are declared in
// db/database.h (`remove_server`, `removal_leftovers`).
#pragma once

#include <array>
#include <string_view>

namespace orv::db {

// What a removal step binds as its one parameter.
enum class ServerKey { kId, kName };

struct ServerRemovalStep {
  std::string_view table;
  ServerKey key;
  std::string_view sql;
};

inline constexpr std::array<ServerRemovalStep, 20> kServerRemovalSteps{{
    {"tools", ServerKey::kId, "DELETE FROM tools WHERE server_id = ?1"},
    {"prompts", ServerKey::kId, "DELETE FROM prompts WHERE server_id = ?1"},
    {"resources", ServerKey::kId, "DELETE FROM resources WHERE server_id = ?1"},
    {"server_roots", ServerKey::kId, "DELETE FROM server_roots WHERE server_id = ?1"},
    {"server_sampling", ServerKey::kId, "DELETE FROM server_sampling WHERE server_id = ?1"},
    {"server_notifications", ServerKey::kId,
     "DELETE FROM server_notifications WHERE server_id = ?1"},
    {"server_progress", ServerKey::kId, "DELETE FROM server_progress WHERE server_id = ?1"},
    {"user_approvals", ServerKey::kId, "DELETE FROM user_approvals WHERE server_id = ?1"},
    {"server_auto_approvals", ServerKey::kId,
     "DELETE FROM server_auto_approvals WHERE server_id = ?1"},
    {"intent_mappings", ServerKey::kName, "DELETE FROM intent_mappings WHERE server_name = ?1"},
    {"server_credentials", ServerKey::kId, "DELETE FROM server_credentials WHERE server_id = ?1"},
    {"dynamic_oauth_clients", ServerKey::kId,
     "DELETE FROM dynamic_oauth_clients WHERE server_id = ?1"},
    {"protected_resource_metadata", ServerKey::kId,
     "DELETE FROM protected_resource_metadata WHERE server_id = ?1"},
    {"oauth_configs", ServerKey::kId, "DELETE FROM oauth_configs WHERE server_id = ?1"},
    {"intent_embeddings", ServerKey::kName, "DELETE FROM intent_embeddings WHERE server_name = ?1"},
    {"id_mappings", ServerKey::kName, "DELETE FROM id_mappings WHERE server_name = ?1"},
    // Calls recorded under the server's name as well as those of its sessions.
    {"mcp_session_calls", ServerKey::kName,
     "DELETE FROM mcp_session_calls WHERE session_id = ?1 OR session_id IN (SELECT session_id "
     "FROM mcp_sessions WHERE server_name = ?1)"},
    {"mcp_sessions", ServerKey::kName, "DELETE FROM mcp_sessions WHERE server_name = ?1"},
    {"parameter_rules", ServerKey::kName, "DELETE FROM parameter_rules WHERE server_name = ?1"},
    {"mcp_servers", ServerKey::kId, "DELETE FROM mcp_servers WHERE id = ?1"},
}};

// Tables whose rows of servers that no longer exist a removal also deletes.
inline constexpr std::array<std::string_view, 4> kServerOrphanTables{
    "tools", "prompts", "resources", "server_credentials"};

// Tables keyed by name that the leftover check counts for the removed name.
inline constexpr std::array<std::string_view, 4> kServerNameLeftoverTables{
    "intent_mappings", "intent_embeddings", "id_mappings", "parameter_rules"};

}  // namespace orv::db
