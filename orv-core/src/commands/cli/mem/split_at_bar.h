// Splitting a "before | after" text, as `mem page-link` takes its pairs.
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace orv::cli::mem {

// The text before and the text after the first " | " (blank, bar, blank),
// both untrimmed and viewing `text`; nothing when there is no such bar.
std::optional<std::pair<std::string_view, std::string_view>> split_at_bar(std::string_view text);

}  // namespace orv::cli::mem
