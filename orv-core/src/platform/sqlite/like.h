// Literal text inside a LIKE pattern.
#pragma once

#include <string>
#include <string_view>

namespace orv::sqlite {

// `text` for a LIKE pattern with "\" as the escape (`LIKE ? ESCAPE '\'`):
// its own "%", "_" and "\" match only themselves.
std::string like_escaped(std::string_view text);

}  // namespace orv::sqlite
