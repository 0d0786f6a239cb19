// The search path of an MCP server child when the install carries its own
// Node.js: the install's `.node` folder first, so that a server started as
// "node" or "npx" runs on the bundled runtime. Pure apart from reading the
// file system and PATH; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orv::mcp_client {

// The PATH to give a child of the install at `root`: `<root>/.node`, then
// every entry of this process's PATH that is not the same folder (compared
// component by component, so a trailing "/" makes no difference), joined
// with ":". Nothing when `<root>/.node/node` does not exist, or when an
// entry holds a ":" and so cannot be joined.
std::optional<std::string> find_node(const std::filesystem::path& root);

}  // namespace orv::mcp_client
