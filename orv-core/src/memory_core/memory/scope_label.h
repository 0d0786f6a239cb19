// The short reader-facing label of where a memory came from ("your notes",
// "a document", "Claude"), derived from the chunk's scope, and the display
// names of the assistants, tools and channels the labels mention. Pure and
// thread-safe; both accept any text and always give an answer.
#pragma once

#include <string>
#include <string_view>

namespace orv::memory {

// "memory" for a blank scope or one no rule knows.
std::string scope_label(std::string_view scope);

// Known ids by their brand spelling (any ASCII case); any other id split at
// "-" and "_" into capitalised words. Empty for an empty id.
std::string surface_display_name(std::string_view id);

}  // namespace orv::memory
