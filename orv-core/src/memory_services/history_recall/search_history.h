// The prompt hook's history search: a question about the past answered from
// the gateway's chat messages, the work log and memory as it stood at the
// named period, through the history recall of recall_history.h with the
// question's terms chosen by the history term filter. Blocking; never fails;
// thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_recall/history_line.h"

namespace orv::db {
class Database;
}

namespace orv::history_recall {

// One hit of the search: a line of the "### From your history" section.
using HistoryHit = HistoryLine;

// Up to 6 distinct terms of the normalised question: apostrophes trimmed at
// both ends, pieces under 3 characters and the history stop words dropped.
std::vector<std::string> history_terms(std::string_view question);

// At most 3 hits for a history question, nothing for another question or
// one without terms (then no database is opened). The gateway's file is
// opened read-only for the call; `core` is locked only for the work-log
// query; `memory` answers the as-of recall.
std::vector<HistoryHit> search_history(const std::optional<std::filesystem::path>& gateway_db,
                                       db::Database* core, std::shared_ptr<db::Database> memory,
                                       std::string_view question);

// Whether the prompt names a period ("last month", a weekday), today being
// the person's local date.
bool question_names_period(std::string_view prompt);

}  // namespace orv::history_recall
