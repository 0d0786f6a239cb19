// A server's stored argument list: the `args` column of `mcp_servers`,
// JSON text holding an array of strings. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::cli::servers {

// The strings of `text`. Text that is not JSON fails with the parser's
// message; any other value than an array of strings fails with
// "invalid argument list: expected a JSON array of strings".
Result<std::vector<std::string>> parse_stored_args(std::string_view text);

// The arguments joined with single spaces.
std::string join_args(const std::vector<std::string>& args);

}  // namespace orv::cli::servers
