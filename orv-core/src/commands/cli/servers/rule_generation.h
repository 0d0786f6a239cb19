// Deriving parameter rules from the stored tool schemas of registered
// servers, storing them, and trying the stored rules on the engine.
//
// Each routine prints its progress lines as it goes (standard output, the
// failures on standard error). Thread-safe as far as the Database is.
#pragma once

#include <cstddef>
#include <string_view>

#include "project/root.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// One rule per stored tool of the server, each replacing the tool's earlier
// rule; the number stored. A tool without a usable schema gets a rule from
// the empty object schema; a rule that cannot be stored is reported and not
// counted. Only a failed tool listing is an error. Secret defaults are
// sealed under the install key of `root` before they are stored.
Result<std::size_t> auto_generate_rules_for_server(db::Database& db, std::string_view server_name,
                                                   const project::Root& root);

// The same for every registered server, by name; the total stored. A
// failing server is reported and skipped; only a failed server listing is
// an error.
Result<std::size_t> auto_generate_rules(db::Database& db, const project::Root& root);

// Tries the first five stored rules, each on a fresh engine, with the query
// "test query for {signature}" on the rule's own server and tool. The error
// "{n} rule tests failed" when any failed, or the failed listing.
Status test_generated_rules(db::Database& db, const project::Root& root);

}  // namespace orv::cli::servers
