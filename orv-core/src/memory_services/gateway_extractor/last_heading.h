// The heading test a writer of a Markdown log makes before it appends under
// a section: whether the text's last "## " heading is another one.
// Pure; thread-safe.
#pragma once

#include <string_view>

namespace orv::gateway_extractor {

// True when no line of `text`, trimmed, begins with "## ", or when the last
// such line, trimmed, differs from `heading`, trimmed.
bool last_heading_differs(std::string_view text, std::string_view heading);

}  // namespace orv::gateway_extractor
