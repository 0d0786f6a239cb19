// Secret values inside a command-line argument that is JSON text (the
// arguments of `call`, a group spec): the invocation line must not carry
// them in the clear. A member is secret by its key, under the one secret-name
// rule (util::is_secret_name), at any depth.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::cli {

inline constexpr std::string_view kTooDeepToLog = "[JSON nested deeper than 256 levels, not logged]";

// `word` with the value of every secret member masked: a string value as
// util::mask_secret shows it, any other value (a number, an object, an
// array) as "***", each written as a JSON string. Everything else of the
// text, white space and key order included, stays byte for byte. A word
// that is not a JSON object or array comes back unchanged; one that nests
// deeper than outside JSON may comes back as `kTooDeepToLog`.
std::string mask_json_secrets(std::string_view word);

}  // namespace orv::cli
