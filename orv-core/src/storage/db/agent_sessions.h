// Agent sessions (`agent_sessions`): one row per live assistant session,
// keyed by its transcript path, so a session can learn that a peer works on
// the same files. Database::upsert_agent_session (db/database.h) refreshes
// a row on every reported prompt; the read, merge and write of its touched
// paths are one write transaction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {

// How many touched paths a session keeps, newest first.
inline constexpr std::size_t kMaxTouchedPaths = 60;

// The paths of this prompt first, in their order (repeats kept), then the
// stored paths not among them, in their order; cut to kMaxTouchedPaths.
// Either text that is not a JSON array of strings counts as an empty list.
std::vector<std::string> merge_touched_paths(std::string_view fresh_json,
                                             std::string_view stored_json);

}  // namespace orv::db
