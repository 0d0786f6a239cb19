// Writing open loops: opening one and closing those of a kind whose ref
// carries a given value. Thread-safe: each call is one statement under the
// database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Connection;
}

namespace orv::loops {

// Opens a loop: `ref` is stored as given (a JSON text), times are stored
// UTC texts. The new row's id, or the database error.
Result<std::int64_t> insert_open_loop(db::Database& core, std::string_view kind,
                                      std::string_view ref,
                                      std::optional<std::string_view> source_turn,
                                      std::string_view host_opened, std::string_view opened_at,
                                      std::optional<std::string_view> due_at);

// The same on a connection the caller holds under the core database's lock
// (for one step of the caller's own transaction).
Result<std::int64_t> insert_open_loop_on(sqlite::Connection& c, std::string_view kind,
                                         std::string_view ref,
                                         std::optional<std::string_view> source_turn,
                                         std::string_view host_opened, std::string_view opened_at,
                                         std::optional<std::string_view> due_at);

// Closes every open loop of `kind` whose ref has a top-level member named
// `field` (a name, never a JSON path) holding the text `value` (a JSON
// number 12 is not "12"), stamping `closed_by` and `closed_at`; a ref that
// is not JSON matches nothing. The number of loops closed.
Result<std::int64_t> close_open_loops(db::Database& core, std::string_view kind,
                                      std::string_view field, std::string_view value,
                                      std::string_view closed_by, std::string_view closed_at);

}  // namespace orv::loops
