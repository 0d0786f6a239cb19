// The DEBUG line of migration 109, for migration_message (private to
// db/migrations).
#pragma once

#include <string_view>

namespace orv::db {

// The fixed line migration 109 reports, without its line end; "" for any
// other number.
std::string_view migration_message_109(int version);

}  // namespace orv::db
