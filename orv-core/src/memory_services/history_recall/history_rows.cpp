// Reading the work log and the gateway's chat rows for history recall.
#include "history_recall/history_rows.h"

#include <string_view>

#include "db/database.h"
#include "history_recall/rank_lines.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

constexpr int kTextColumn = 3;  // SQLITE_TEXT

std::vector<TextPair> text_pairs(sqlite::Statement& rows) {
  std::vector<TextPair> pairs;
  for (;;) {
    auto more = rows.step();
    if (!more) {
      (void)rows.reset();
      break;
    }
    if (!*more) break;
    if (rows.column_type(0) != kTextColumn || rows.column_type(1) != kTextColumn) continue;
    pairs.emplace_back(util::to_valid_utf8(rows.column_text(0)),
                       util::to_valid_utf8(rows.column_text(1)));
  }
  return pairs;
}

std::string work_log_sql(std::size_t keywords) {
  std::string sql =
      "SELECT message, timestamp FROM work_logs\n"
      "WHERE category NOT IN ('tool_call','scheduler','installation')\n"
      "AND TRIM(COALESCE(message,'')) != ''\n"
      "AND (";
  for (std::size_t i = 0; i < keywords; ++i) {
    if (i > 0) sql += " OR ";
    sql += "message LIKE ?";
  }
  sql += ")\nORDER BY id DESC LIMIT 200";
  return sql;
}

std::vector<Candidate> labelled(std::vector<TextPair> rows, std::string_view source) {
  std::vector<Candidate> out;
  out.reserve(rows.size());
  for (auto& [text, time] : rows) {
    out.push_back({std::move(text), std::move(time), std::string(source)});
  }
  return out;
}

}  // namespace

std::vector<Candidate> label_conversation_rows(std::vector<TextPair> rows) {
  return labelled(std::move(rows), kConversationSource);
}

std::vector<Candidate> label_work_log_rows(std::vector<TextPair> rows) {
  return labelled(std::move(rows), kWorkLogSource);
}

std::vector<TextPair> work_log_rows(sqlite::Statement& rows) { return text_pairs(rows); }
std::vector<TextPair> chat_rows(sqlite::Statement& rows) { return text_pairs(rows); }

std::vector<HistoryLine> history_query(sqlite::Connection& conn,
                                       std::span<const std::string> keywords, std::size_t limit) {
  if (keywords.empty()) return {};
  auto statement = conn.prepare(work_log_sql(keywords.size()));
  if (!statement) return {};
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (!statement->bind(static_cast<int>(i + 1), "%" + keywords[i] + "%")) return {};
  }
  return rank_lines(label_work_log_rows(work_log_rows(*statement)), keywords, limit);
}

std::vector<HistoryLine> work_log_lines(db::Database& core, std::span<const std::string> keywords) {
  return core.with([&](sqlite::Connection& conn) { return history_query(conn, keywords, 3); });
}

}  // namespace orv::history_recall
