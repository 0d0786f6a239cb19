// The "<system-reminder>" blocks that assistant hosts add to a prompt, which
// neither memory nor a search should see. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orv::util {

// The text with every "<system-reminder>...</system-reminder>" block removed;
// an unclosed block drops the rest of the text.
std::string strip_system_reminders(std::string_view text);

}  // namespace orv::util
