// Tags and marker headers of memory bullets: the canonical tag a block
// starts with, and the plain text of a block without its markers and tags.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::memory_extraction {

// The canonical tag for a tag name or alias as written between brackets
// ("BUG" gives "ISSUE"); the name is upper-cased first. Nothing for an
// unknown name. The view points at static text.
std::optional<std::string_view> canonical_tag(std::string_view name);

// The canonical tag of the text's first content line (quote marks, list
// markers and white space cleaned off; empty lines and "#" lines passed
// over): the "[TAG]" that begins the line, or its part after the first
// " | ". Nothing when that line carries no known tag.
std::optional<std::string_view> leading_tag(std::string_view text);

// The plain text of a memory block: leading empty and extraction header
// lines dropped, and in each bullet line the marker header ("scope:...
// | ") and a leading known "[TAG]" removed. When that leaves nothing but
// white space, the input comes back unchanged.
std::string strip_bullet_tags(std::string_view text);

}  // namespace orv::memory_extraction
