// Name forms under which an entity is looked for in memory texts: the name
// without a closing full stop, and the first and last words of a name of
// several words. Pure; thread-safe.
#pragma once

#include <set>
#include <span>
#include <string>

namespace orv::memory::entities {

// Adds each name with every trailing "." removed and then trimmed. A name
// that is left empty is not added (it would match every text).
void add_name_forms(std::set<std::string>& forms, std::span<const std::string> names);

// For each name of at least two words (after the same clean-up), adds its
// first and its last word. Only the name's trailing dots go: the words keep
// theirs ("Dr. Ada King." adds "Dr." and "King").
void add_name_parts(std::set<std::string>& forms, std::span<const std::string> names);

}  // namespace orv::memory::entities
