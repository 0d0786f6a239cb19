// The words a person reads for a memory scope ("your notes", "a document",
// "the Morning Briefing skill"), the one translation every surface uses, and
// the display names of the assistants, tools and channels the labels
// mention. Pure and thread-safe; both accept any text and always answer.
#pragma once

#include <string>
#include <string_view>

namespace orv::vocabulary {

// The scope trimmed, split at ":", decided by its first part and the count
// of parts; "memory" for a blank scope or one no rule knows. Parts compare
// case-sensitively; only the application names are folded for lookup.
std::string label_for_scope(std::string_view scope);

// Known names by their brand spelling (the key folded to ASCII lower case);
// any other name split at "-" and "_" into capitalised words joined by
// single blanks. Empty for an empty name.
std::string app_display_name(std::string_view name);

}  // namespace orv::vocabulary
