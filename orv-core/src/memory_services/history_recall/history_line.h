// One dated line of the "### From your history" section, and the source
// labels it can carry. A plain value; safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::history_recall {

inline constexpr std::string_view kConversationSource = "conversation";
inline constexpr std::string_view kWorkLogSource = "work log";
// kMemorySource ("memory") lives in history_recall/filter_hits.h.

struct HistoryLine {
  // The source row's time as stored ("%Y-%m-%d %H:%M:%S" or the "T…Z"
  // form); empty for a memory line whose chunk has no creation time.
  std::string created_at;
  // Already shortened by snippet().
  std::string text;
  // Memory lines only: the date (YYYY-MM-DD) whose memory state they show.
  std::optional<std::string> true_on;
  std::string source;

  friend bool operator==(const HistoryLine&, const HistoryLine&) = default;
};

}  // namespace orv::history_recall
