// The short display form of a secret (a key, a token), for messages and
// listings that must not show it whole. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::util {

// A secret shortened for display, counted in characters (code points):
// "***" for the empty text, the first character and "..." below twelve
// characters, else the first four, "..." and the last four.
std::string mask_secret(std::string_view secret);

}  // namespace orv::util
