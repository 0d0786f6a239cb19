// The console token: the owner's bearer token of the MCP HTTP endpoint, kept
// in `.orv/console.token` under the project folder.
//
// Thread- and process-safe: two starts that find no token at once end up
// with the same token, the one whose file was created first.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace orv::mcp_http {

// <folder>/.orv/console.token
std::filesystem::path console_token_path(const std::filesystem::path& folder);

// The token of `folder`'s file, trimmed. When the file is missing,
// unreadable or blank, a new one of 32 random bytes is written as 64
// lower-case hexadecimal digits, mode 0600 (the folders made as needed). A
// token file that others may read is narrowed to 0600. Fails when the folder
// or the file cannot be written.
Result<std::string> console_token(const std::filesystem::path& folder);

}  // namespace orv::mcp_http
