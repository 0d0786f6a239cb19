// The report of `mem extract-status`: the extraction queue's statistics and
// the extraction model probe's warning, as text lines or as one JSON object.
// Pure.
#pragma once

#include <optional>
#include <string>

namespace orv::db::extraction_queue {
struct QueueStats;
}

namespace orv::cli::mem {

// The text form: every line ended by a line feed.
std::string extract_status_text(const db::extraction_queue::QueueStats& stats,
                                const std::optional<std::string>& model_warning);

// The JSON form: one compact object with sorted members, and a line feed.
std::string extract_status_json(const db::extraction_queue::QueueStats& stats,
                                const std::optional<std::string>& model_warning);

}  // namespace orv::cli::mem
