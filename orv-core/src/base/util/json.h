// Untyped JSON: values that pass through orv without a record of their own
// (a client program's configuration file, the task ledger, a server's
// reply, a tool's text, JSON text kept in a column). Typed records are read
// with config/json_record instead, which keeps document order, positions and
// the duplicate-field error.
//
// This header names nlohmann::json through its forward header only; a .cpp
// that handles the values includes util/json_instances.h (the whole library,
// its parser and writer compiled once). Pure and thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "util/error.h"

namespace orv::util {

// `text` as one JSON document (white space may surround it). Objects keep
// the last value of a key written twice. Text whose arrays and objects nest
// deeper than 256 is refused before anything is built, with "invalid JSON:
// nesting deeper than 256" (channel/json_depth.h), so no value that comes
// back is too deep to dump or copy. Any other error is the parser's message,
// e.g. "[json.exception.parse_error.101] parse error at line 1, column 1:
// syntax error while parsing value - unexpected end of input; expected
// '[', '{', or a literal".
Result<nlohmann::json> parse_json(std::string_view text);

}  // namespace orv::util
