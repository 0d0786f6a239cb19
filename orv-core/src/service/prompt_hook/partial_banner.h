// The PARTIAL notice the prompt hook injects when recall ran out of time
// (and the daemon sends in place of a prompt reply past its outer limit).
// A pure function of its arguments; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::prompt_hook {

// The "### orv Memory: PARTIAL (reason: …)" block: what was cut short,
// whether the memories above it are a partial set (`some_shown`) or none
// were injected, how to query by hand; ends with an empty line.
std::string partial_recall_banner(std::string_view reason, bool some_shown);

}  // namespace orv::prompt_hook
