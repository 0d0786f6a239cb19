// Answering a question about the past from three sources: the gateway's
// chat messages, the work log and what memory held true on the asked date.
// Every call opens, reads and drops what it uses; thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history_recall/history_line.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory {
struct SearchResult;
}

namespace orv::history_recall {

// Whether the prompt asks about past work: one of the trigger phrases
// ("did we", "last time we", ...) stands as whole words in normalize(prompt).
bool is_history_question(std::string_view prompt);

// Up to six distinct words of normalize(prompt) with three or more
// characters that are not stop words, in order.
std::vector<std::string> history_keywords(std::string_view prompt);

// Memory as it stood at an as-of instant ("YYYY-MM-DD HH:MM:SS"): the hits
// for the query, at most k.
using AsOfRecall = std::function<Result<std::vector<memory::SearchResult>>(
    std::string_view query, std::size_t k, std::string_view as_of)>;

// The as-of recall over a memory database, unfiltered by principal, scope
// or project.
AsOfRecall memory_as_of(std::shared_ptr<db::Database> memory);

// At most three lines, newest first, for a history question; nothing for
// another prompt or one without keywords. Each source that fails only
// leaves its own lines out. `today` dates the time phrase.
std::vector<HistoryLine> recall_history(const std::optional<std::filesystem::path>& gateway_db,
                                        db::Database* core, const AsOfRecall& memory,
                                        std::string_view prompt, std::chrono::year_month_day today);

// recall_history's sources over keywords the caller chose (the history
// search picks its own terms); nothing for no keywords, without touching a
// database. Does not test whether `prompt` is a history question.
std::vector<HistoryLine> recall_history_for(const std::optional<std::filesystem::path>& gateway_db,
                                            db::Database* core, const AsOfRecall& memory,
                                            std::string_view prompt,
                                            std::span<const std::string> keywords,
                                            std::chrono::year_month_day today);

// The blocking-pool job of the prompt hook: the project's gateway.db (when
// its path passes the check), the core database (when given) and memory.
std::vector<HistoryLine> history_job(std::filesystem::path project_root,
                                     std::shared_ptr<db::Database> core,
                                     std::shared_ptr<db::Database> memory, std::string prompt);

}  // namespace orv::history_recall
