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

// The lower-cased words of a name without the legal suffixes "co", "corp",
// "inc", "llc", "ltd" and without what is neither alphanumeric nor "@" at
// either end of a word.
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
