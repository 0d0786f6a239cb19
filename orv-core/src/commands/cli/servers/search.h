// The `search` command: runs the registry search for a task or keywords,
// writes one "discovery" row to the work log, and prints the best entries
// with the way each is installed and a hint on installing one.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cli/servers/listing.h"
#include "server_discovery/registry_entry.h"
#include "util/error.h"

namespace orv::db {
class Database;
using DatabasePtr = std::shared_ptr<Database>;
}  // namespace orv::db

namespace orv::cli::servers {

// The report of `entries` (as the search ranked them) for `query`: all but
// the first and last lines of the command. `limit` bounds how many are shown.
std::string search_report(std::string_view query,
                          std::span<const server_discovery::RegistryEntry> entries,
                          std::size_t limit);

// The whole command on `database` (the registry client's and the work log's
// database). Fails only when the registry client cannot be made.
Status search_catalogue(const db::DatabasePtr& database, std::string_view query,
                        std::span<const std::string> keywords, std::size_t limit,
                        const TextSink& sink);

}  // namespace orv::cli::servers
