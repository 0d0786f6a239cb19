// The checkable facts of a generated text: numbers, quoted phrases and
// capitalised words, so that a headline or summary can be traced back to the
// material it was written from. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::text {

// The anchors of `text`, in ascending byte order without exact repeats, each
// in the letter case of the text:
// - numbers: runs that start at an ASCII digit and go on over ASCII digits,
//   ",", "." and ":", with those three marks cut from both ends;
// - quoted phrases between straight double quotes (every piece after the
//   first quote) and between curly quotes, trimmed, 2 to 80 bytes and at
//   most five spaces;
// - capitalised words (trimmed of non-alphanumerics): an upper-case first
//   letter, a later lower-case letter, at least 3 bytes, and not the first
//   word nor one after a word that ends in ".", "!", "?" or ":".
// Bytes that are not UTF-8 are taken as neither letters nor white space.
std::vector<std::string> fact_anchors(std::string_view text);

}  // namespace orv::text
