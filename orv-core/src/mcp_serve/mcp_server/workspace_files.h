// The workspace file tools: reading, writing, appending to and listing
// plain files of the project folder for MCP clients. Every path goes through
// one guard that keeps it inside the root and away from the install's
// secrets (.env files, .orv/ outside .orv/workspace/, the SQLite files).
//
// Stateless and thread-safe; concurrent writes to one file are not ordered.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/error.h"

namespace orv::mcp_server {

// The run's project root (project::resolve_project_root): the folder whose
// databases the server opened. Never fails.
std::filesystem::path workspace_root();

// `path` as the client sent it, resolved under `root`. A path holding a
// control character is refused first (util::check_path_characters).
// `must_exist` (read, list) canonicalises the target and allows ".." that
// stays inside; otherwise (write, append) ".." is refused, links of the
// existing ancestors are resolved and the result must still lie inside the
// root.
Result<std::filesystem::path> resolve_workspace_path(const std::filesystem::path& root,
                                                     std::string_view path, bool must_exist);

// Files no MCP client may read or write, under every profile: refused with
// "path not available to MCP clients: {}". `resolved` is a path inside
// `root` (both in the same form: canonical, or as joined).
Status check_not_secret(const std::filesystem::path& root, const std::filesystem::path& resolved,
                        std::string_view rel);

// The four tools; each answers the text result {"content":[{"text","type"}]}.
Result<nlohmann::json> tool_workspace_read_file(const nlohmann::json& arguments);
Result<nlohmann::json> tool_workspace_write_file(const nlohmann::json& arguments);
Result<nlohmann::json> tool_workspace_append_file(const nlohmann::json& arguments);
Result<nlohmann::json> tool_workspace_list_dir(const nlohmann::json& arguments);

// {"content":[{"text": text,"type":"text"}]}
nlohmann::json text_result(std::string text);

}  // namespace orv::mcp_server
