// Text as the web carries it: form-decoding a query's names and values, and
// escaping text for an HTML page. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::util {

// '+' is a space and "%XX" the byte XX. A '%' without two hex digits after
// it stays as it is; with `strict` it gives nothing instead.
std::optional<std::string> form_decode(std::string_view text, bool strict = false);

// &, <, >, " and ' as character references.
std::string html_escape(std::string_view text);

}  // namespace orv::util
