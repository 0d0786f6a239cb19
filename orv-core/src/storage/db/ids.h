// Random ids for stored rows: version-4 UUIDs in lower-case hex.
// Thread-safe.
#pragma once

#include <string>

namespace orv::db {

// A new random version-4 UUID ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid();

}  // namespace orv::db
