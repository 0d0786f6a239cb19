// Guessing a registered server's category tags and one-line description
// from its name, command and arguments, and the pass that rewrites the
// descriptive columns of every registered server with those guesses.
// The two guesses are pure and thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// The category tags of a server, in rule order, duplicates kept. Never
// empty: the last tag is always "manual". Matching is case-sensitive.
std::vector<std::string> guess_server_category(std::string_view name, std::string_view command);

// The one-line description of a server: the first rule that holds, looking
// at the name, then the arguments joined with single spaces, then the
// command; "MCP server" when none does.
std::string guess_server_description(std::string_view name, std::string_view command,
                                     std::span<const std::string> args);

// Rewrites description, install method ("manual"), tags and metadata of
// every registered server, reporting each on standard output. `force`
// changes nothing: every row is rewritten either way. Fails only when the
// server list cannot be read; a row that fails to update is reported and
// skipped.
Status backfill_metadata(db::Database& db, bool force);

}  // namespace orv::cli::servers
