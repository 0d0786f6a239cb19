// The entity layer's vocabulary: its tables in memory.db, the one alias
// key and name-token normalisation every entity operation shares, and the
// finder of entity candidates (organisations, handles, two-word names) in
// one text. The normalisations and the finder are pure and thread-safe;
// their patterns are compiled once per process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::memory::entities {

// Creates the five entity tables and their indexes when missing and adds
// `kind_source` to memory_entities (its failure, the column being there,
// is ignored). The caller holds the lock.
Status ensure_tables(db::Connection& c);

// Trailing "." removed, then white space at both ends, then Unicode
// lower-casing: the key under which aliases are stored and compared.
std::string alias_key(std::string_view text);

// Whether name_words keeps an "@" at either end of a word (a handle's).
enum class AtSign { Strip, Keep };

// The words of a name the caller has already lower-cased: the pieces between
// runs of Unicode white space, less every piece that is exactly "co", "inc",
// "llc", "ltd" or "corp", each other piece stripped at both ends of what is
// not alphanumeric (nor "@" with AtSign::Keep), empty results dropped. The
// company words are compared before the stripping, so "inc." stays as "inc".
std::vector<std::string> name_words(std::string_view lowered, AtSign at = AtSign::Strip);

// name_words of the name's alias_key, keeping "@": the tokens the entity
// matcher compares names by.
std::vector<std::string> name_tokens(std::string_view text);

struct EntityCandidate {
  std::string display;  // as spelled in the text
  std::string kind;     // "org", "handle" or "name"
  friend bool operator==(const EntityCandidate&, const EntityCandidate&) = default;
};

// The candidates of a text in discovery order (per line: organisations,
// then handles, then name pairs; heading lines skipped), each alias key
// once, the first sighting winning.
std::vector<EntityCandidate> extract_candidates(std::string_view text);

// The text with every e-mail address replaced by "[email]" and every phone
// number by "[phone]".
std::string mask_contacts(std::string_view text);

}  // namespace orv::memory::entities
