// The `connect` verb: checks the allowed directories, builds the request
// headers from `--api-key` and `--headers`, optionally validates the server
// with a throw-away client, runs connect-and-discover and then stores the
// per-server settings the command line carried.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/servers/connect.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::cli::cmd {
struct Connect;
}

namespace orv::cli::servers {

// The request headers: "Authorization: Bearer <api_key>" first, then the
// members of `headers` when it is a JSON object of strings, else its
// "key:value" pairs split at "," (white space trimmed; a pair without ":"
// ignored). Later entries replace earlier ones.
HeaderMap build_header_map(const std::optional<std::string>& api_key,
                           const std::optional<std::string>& headers);

// Each allowed directory checked in order, as given: it must exist, be a
// folder and resolve to a canonical path without "..". The canonical paths,
// or the first failure ("Directory does not exist: …", "Path is not a
// directory: …", "Invalid directory path (contains '..'): …").
Result<std::vector<std::filesystem::path>> check_allowed_dirs(
    const std::vector<std::string>& dirs);

// The handler: lines to standard output, failures as the error to print.
Status connect(const std::shared_ptr<db::Database>& database, const cmd::Connect& command);

}  // namespace orv::cli::servers
