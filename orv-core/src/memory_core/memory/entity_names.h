// Name forms under which an entity is looked for in other texts: the alias
// key of each of its names, and the first and last words of a name of
// several words. Pure; thread-safe.
#pragma once

#include <set>
#include <span>
#include <string>

namespace orv::memory::entities {

// Adds the alias key (entity_tables.h) of each name: trailing "." removed,
// then trimmed, then lower-cased. A name whose key is empty is not added
// (it would match every text).
void extend_with_alias_keys(std::set<std::string>& forms, std::span<const std::string> names);

// For each name whose alias key has at least two words (split at Unicode
// white space), adds the key's first and last word. Only the name's
// trailing dots go: the words keep theirs ("Dr. Ada King." adds "dr." and
// "king").
void extend_with_first_last_words(std::set<std::string>& forms, std::span<const std::string> names);

}  // namespace orv::memory::entities
