// Text routines the rule language shares: Unicode upper-casing, code points,
// the replace-all of the replace type and transform, the number readings of
// literals and expressions, and the one way an engine expression is compiled.
// Pure and thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace orv::parameter_engine {

// Full Unicode upper-casing (ß becomes SS); invalid UTF-8 is repaired first.
std::string to_upper(std::string_view text);

// The code points of `text`, repaired with U+FFFD where it is not UTF-8.
std::u32string code_points(std::string_view text);
std::string from_code_points(std::u32string_view cps);

// Every non-overlapping occurrence of `from`, left to right, replaced by
// `to`; an empty `from` puts `to` at the start, between every two
// characters and at the end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// `text` split at runs of Unicode white space, no empty words.
std::vector<std::string> split_words(std::string_view text);

// A floating-point number as written: optional sign, digits with optional
// fraction and exponent (at least one digit), or the words inf, infinity,
// nan in any letter case. Nothing for anything else (no white space).
std::optional<double> read_float(std::string_view text);

// An optional sign and decimal digits fitting a signed 64-bit integer.
std::optional<long long> read_i64(std::string_view text);

// The expression compiled by RE2 with the engine's memory bound and without
// RE2's own logging; null when RE2 refuses it. Compiled once per process and
// shared (a compiled RE2 is safe to match from several threads): rules run
// the same few expressions on every call. Thread-safe.
std::shared_ptr<const re2::RE2> compile_regex(std::string_view expression);

}  // namespace orv::parameter_engine
