// Splitting a cron text into its fields, shared by the parser and the
// widening of shorter forms.
#pragma once

#include <string_view>
#include <vector>

namespace orv::cron {

// The pieces of `text` between runs of white space (Unicode White_Space),
// without empty pieces: "  0 9\t* " gives "0", "9", "*".
std::vector<std::string_view> split_fields(std::string_view text);

}  // namespace orv::cron
