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

namespace orv::loops {

// Opens a loop: `ref` is stored as given (a JSON text), times are stored
// UTC texts. The database error on failure.
Status insert_open_loop(db::Database& core, std::string_view kind, std::string_view ref,
                        std::optional<std::string_view> source_turn, std::string_view host_opened,
                        std::string_view opened_at, std::optional<std::string_view> due_at);

// Closes every open loop of `kind` whose ref's member `field` equals
// `value`, stamping `closed_by` and `closed_at`; a ref that is not JSON
// matches nothing. The number of loops closed.
Result<std::int64_t> close_open_loops(db::Database& core, std::string_view kind,
                                      std::string_view field, std::string_view value,
                                      std::string_view closed_by, std::string_view closed_at);

}  // namespace orv::loops
