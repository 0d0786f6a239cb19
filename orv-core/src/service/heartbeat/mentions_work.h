// The heartbeat's pre-flight test for "this text reports work done on one of
// these subjects": a subject named in the text and a work verb ("fixed",
// "deployed", ...) among its words. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::heartbeat {

// False for no subjects. Otherwise true when some subject occurs, unchanged,
// in the lower-cased text (an empty subject occurs everywhere) and one of
// the text's white-space words, stripped of non-alphanumeric characters at
// both ends, is a work verb.
bool mentions_work(const std::vector<std::string>& subjects, std::string_view text);

}  // namespace orv::heartbeat
