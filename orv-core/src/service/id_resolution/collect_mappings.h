// Learning ids from a server's discovery answer: every object of the JSON
// result that carries an id ("gid" or "id") and a "name", typed by where it
// lies (its path) or by the keys it holds. Pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "id_resolution/id_resolution.h"

namespace orv::id_resolution {

// Walks `value` depth first (an object before its members, members in key
// order) and appends one mapping per named object whose type a rule finds.
// `path` names where `value` lies: "" for the whole result, then ".key" per
// member (the bare key at the top) and "[i]" per array element.
//
// The id is "gid" when the object has one and it is a string (a "gid" of
// another type leaves the object without an id, whatever its "id"), else a
// string "id". The type: the first of "workspace", "project", "task",
// "channel", "user", "team" found in the lower-cased path, else the first of
// the members "workspace", "projects"/"project", "tasks"/"task",
// "channels"/"channel", "users"/"user" that the object has.
void collect_mappings(const nlohmann::json& value, const std::string& path,
                      std::vector<IdMapping>& out);

}  // namespace orv::id_resolution
