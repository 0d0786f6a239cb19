// The DEBUG lines of migrations 102 to 108, for migration_message
// (private to db/migrations).
#pragma once

#include <string_view>

namespace orv::db {

// The fixed line migration `version` reports, without its line end; ""
// for numbers outside 102 to 108.
std::string_view migration_message_102_108(int version);

}  // namespace orv::db
