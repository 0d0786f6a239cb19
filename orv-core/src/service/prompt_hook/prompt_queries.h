// The sub-queries of the daemon's memory search for one prompt: its
// sub-questions when it asks several, else the prompt and the two halves of
// its first usable conjunction ("what is my name and email" also searches
// "what is my name" and "what is my email"). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::prompt_hook {

// Empty for a blank prompt. Otherwise the distinct sub-questions (two or
// more, not capped here), or up to three entries of which the first is the
// trimmed prompt itself.
std::vector<std::string> split_prompt_queries(std::string_view prompt);

}  // namespace orv::prompt_hook
