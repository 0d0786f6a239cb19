// The two history sources kept in SQLite: the core database's work log and
// the gateway's chat messages, read as (text, time) pairs, and the keyword
// query over the work log. Nothing here locks: callers hold the connection.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "history_recall/history_line.h"
#include "history_recall/rank_lines.h"

namespace orv::sqlite {
class Connection;
class Statement;
}  // namespace orv::sqlite

namespace orv::db {
class Database;
}

namespace orv::history_recall {

using TextPair = std::pair<std::string, std::string>;

// The (column 0, column 1) text pairs of an executed statement, in its
// order. Rows where either value is not text are skipped; a failed step
// resets the statement and ends the pairs without a report.
std::vector<TextPair> work_log_rows(sqlite::Statement& rows);  // (message, timestamp)
std::vector<TextPair> chat_rows(sqlite::Statement& rows);      // (m.content, m.created_at)

// The (text, time) rows as candidates labelled with their source,
// kConversationSource (gateway chat rows) or kWorkLogSource (work-log
// rows), in the rows' order.
std::vector<Candidate> label_conversation_rows(std::vector<TextPair> rows);
std::vector<Candidate> label_work_log_rows(std::vector<TextPair> rows);

// Work-log rows (other than tool calls, scheduler and installation entries)
// whose message contains one of `keywords`, newest 200 by id, ranked by
// rank_lines down to `limit`. Empty on any error and for no keywords (then
// without touching the database).
std::vector<HistoryLine> history_query(sqlite::Connection& conn,
                                       std::span<const std::string> keywords, std::size_t limit);

// history_query with limit 3, under the core database's connection lock.
std::vector<HistoryLine> work_log_lines(db::Database& core, std::span<const std::string> keywords);

}  // namespace orv::history_recall
