// The server reports the warm worker answers from orv-core.db alone: the
// cached health of one or every server, the search of the stored tool
// catalogue and the health statistics. Nothing here reaches a live server.
//
// Each writes whole lines (each ending in "\n") to the sink; a database or
// sink error ends the report with that error.
#pragma once

#include <optional>
#include <string_view>

#include "cli/servers/listing.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::servers {

// One server's cached health, description and capability counts (or the
// not-found line), or with no name every server's health.
Status show_cached_status(db::Database& db, std::optional<std::string_view> server,
                          const TextSink& sink);

// The stored tools whose name or description is LIKE %text%, grouped by
// server.
Status search_cached_tools(db::Database& db, std::string_view text, const TextSink& sink);

// Every server's cached health, the counts and the healthy rate.
Status show_health_stats(db::Database& db, const TextSink& sink);

}  // namespace orv::cli::servers
