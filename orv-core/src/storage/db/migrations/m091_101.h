// The DEBUG lines of migrations 91 to 101, for migration_message (private
// to db/migrations).
#pragma once

#include <string_view>

namespace orv::db {

// The fixed line migration `version` reports, without its line end; ""
// for numbers outside 91 to 101.
std::string_view migration_message_091_101(int version);

}  // namespace orv::db
