// UTF-8 checks for the channel's users, which link nothing else: whether a
// text is well-formed, its lossy repair, and a cut after N characters.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv::channel {

// The length of the well-formed sequence at text[i], or, negated, the length
// of the maximal ill-formed part there (at least 1).
int utf8_sequence(std::string_view text, std::size_t i);

bool is_utf8(std::string_view text);

// `text` with every maximal ill-formed part replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

// The first `count` characters of `text`, cut before the next one: each
// well-formed sequence counts as one character, and so does each maximal
// ill-formed part (as utf8_lossy turns it into one U+FFFD). No marker is
// added. The view is into `text`.
std::string_view first_scalars_view(std::string_view text, std::size_t count);
// The same, as a string of its own.
std::string first_scalars(std::string_view text, std::size_t count);

}  // namespace orv::channel
