// The one nesting bound for JSON text that comes from outside (request
// lines, MCP messages, hook events, files other programs write): a linear
// scan that counts how deep arrays and objects open, run before any parser
// builds a tree. Deeper text is refused whole, so neither the parser's
// memory nor a later recursive walk (a dump, a copy, a typed read) ever
// meets it. Here rather than in util so that orv-hook, which links only this
// layer, refuses the same texts. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv::channel {

// How deep arrays and objects may nest in outside JSON text.
inline constexpr std::size_t kJsonNestingLimit = 256;

// The error text of a refused text.
inline constexpr std::string_view kJsonTooDeep = "invalid JSON: nesting deeper than 256";

// False when an array or object opens deeper than `limit` anywhere in
// `text`. Brackets inside strings (escapes honoured) do not count; text that
// is not JSON at all passes, to be refused by the parser.
bool json_nesting_within(std::string_view text, std::size_t limit = kJsonNestingLimit);

}  // namespace orv::channel
