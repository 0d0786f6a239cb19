// The noise test of extracted memory bullets: the model's refusals and
// "nothing to extract" replies, echoes of the system's own status lines,
// questions and offers to the user, numbered options, short fragments and
// browser-tab and gateway chatter. Pure; thread-safe.
#pragma once

#include <string_view>

namespace orv::memory_flush {

// True when the bullet is noise and must not be stored.
bool is_refusal_text(std::string_view bullet);

}  // namespace orv::memory_flush
