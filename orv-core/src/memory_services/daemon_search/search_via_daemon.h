// The one memory search of the command-line side: the running daemon's warm
// `search`, then the caller's principal or vault filter, the cut to the
// wanted size and the superseded marks. There is no local fallback: when
// the daemon does not answer, the error says why and what to do. Only a
// process that pinned a read-only memory database (the inject bench) runs
// the same search in-process against it.
//
// Blocking, on the caller's thread; starts no threads. Any thread may call
// it; the pinned slot is set at most once per process.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::daemon_search {

// One hit: the JSON form of a search result with its score parts, plus
// "superseded_at" on rows of superseded chunks. Consumers read keys and
// treat a missing or differently typed value as absent.
using SearchRow = nlohmann::json;
using SearchRows = std::vector<SearchRow>;

struct SearchRequest {
  std::string query;  // sent as given, not trimmed
  std::size_t limit = 10;  // served as max(1, min(limit, 50))
  std::optional<std::string> project;
  std::optional<std::string> vault;      // ignored with a principal
  std::optional<std::string> principal;  // a circle, member or hub principal id
  std::filesystem::path memory_db;       // <project>/memory.db
  bool fast = false;
  bool include_archived = false;
  std::optional<std::string> as_of;
};

// The rows, best first, or the error text of the search.
Result<SearchRows> search_via_daemon(const SearchRequest& request);

// Pins `database` for every later search of this process; false (and the
// handle dropped) when a database was pinned before.
bool pin_search_db(std::shared_ptr<db::Database> database);

// The pinned database, or null.
std::shared_ptr<db::Database> pinned_search_db();

// The memory database the reads around a search use: the pinned one when a
// database is pinned (a frozen copy is never opened for writing), else
// `memory_db` opened as the search's own file.
Result<std::shared_ptr<db::Database>> memory_db_for_reads(const std::filesystem::path& memory_db);

// Tests shorten the wait for the daemon's reply through this; zero restores
// the default.
void set_reply_limit_for_tests(std::chrono::milliseconds limit);

}  // namespace orv::daemon_search
