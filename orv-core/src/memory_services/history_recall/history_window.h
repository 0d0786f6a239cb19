// Reading the time phrase of a question about the past ("before
// 2025-03-01", "in march", "during 2023", "last year") as the instant whose
// memory state answers it. Pure apart from has_time_window, which reads the
// clock and the person's zone; thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::history_recall {

// Lower-cased (Unicode), every character that is neither a letter, a digit
// nor an apostrophe made a space, and white-space runs made single spaces
// with none at either end.
std::string normalize(std::string_view text);

// The last second of the day the prompt's time phrase points at,
// "YYYY-MM-DD 23:59:59", never later than `today`; nothing when the prompt
// has no time phrase.
std::optional<std::string> history_window(std::string_view prompt,
                                          std::chrono::year_month_day today);

// Whether history_window finds a phrase, today being the person's local date.
bool has_time_window(std::string_view prompt);

// The person's local date now.
std::chrono::year_month_day user_today();

}  // namespace orv::history_recall
