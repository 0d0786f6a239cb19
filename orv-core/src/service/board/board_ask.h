// Answers one plain question about the task board from the store alone: the
// question is routed by fixed keyword lists to one intent, whose listing
// rows become a short answer, its matches and the ids it cites. The routing,
// the keyword query and the confidence rule are pure functions; the answers
// read the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_database.h"
#include "board/report_types.h"
#include "util/error.h"

namespace orv::board {

// The intents in the order they are tried.
enum class AskIntent {
  Empty,
  Blocked,
  Oldest,
  Newest,
  ByAssignee,
  DoneRecent,
  Spend,
  Counts,
  Keyword
};

// "empty", "blocked", "oldest", "newest", "by_assignee", "done_recent",
// "spend", "counts", "fts5_keyword".
std::string_view ask_intent_text(AskIntent intent);

// The question lower-cased (Unicode tables) and trimmed of Unicode white
// space: the text the keyword lists are tested against.
std::string question_key(std::string_view question);

// The intent of a question as typed: the first whose keyword test holds.
AskIntent route_question(std::string_view question);

// The window of a "done_recent" answer in days: 1 for "today", else 7 for
// "week", else 30 for "month", else 7 (on the lower-cased question).
std::int64_t done_window_days(std::string_view key);

// The confidence of a keyword answer from the BM25 score of its best hit:
// |score| / 6, at least 0.1 and at most 0.85.
double keyword_confidence(double best_score);

// The keyword search of a question: its content words once every character
// other than a letter, a digit, white space, '-' or '_' became a space; the
// full-text query, each word quoted as a phrase and joined by " OR "; and
// the terms, the words joined by single spaces.
struct KeywordQuery {
  std::vector<std::string> words;
  std::string match;
  std::string terms;
};
KeywordQuery keyword_query(std::string_view question);

// One answer. `cited_task_ids` are the ids of the first five matches.
struct BoardAnswer {
  std::string question;
  std::string intent;
  std::string answer;
  std::vector<std::string> cited_task_ids;
  std::vector<AnswerMatch> matches;
  double confidence = 0.0;
  double cost_usd = 0.0;
  std::uint64_t duration_ms = 0;
};

// The JSON object, keys in field order.
nlohmann::ordered_json to_json(const BoardAnswer& answer);

// The text form: "Q: …", the intent line, an empty line, the answer, and
// when ids are cited an empty line and "cited: …"; each part ends with a
// line break.
std::string answer_text(const BoardAnswer& answer);

// The board a question is about when none is named.
inline constexpr std::string_view kDefaultBoard = "default";

using AskClock = std::chrono::steady_clock;

// Routes the question and answers it from the store (`board` defaults to
// "default"). A failing read is the error; there is no partial answer.
Result<BoardAnswer> answer_question(BoardDatabase& db, std::string_view question,
                                    std::optional<std::string_view> board = std::nullopt);

// The answers with a store read of their own, each from the question as
// typed and the instant the answer began (its duration runs from there).
// The keyword search spans every board.
Result<BoardAnswer> answer_keyword_search(BoardDatabase& db, std::string_view question,
                                          AskClock::time_point start);
Result<BoardAnswer> answer_spend(BoardDatabase& db, std::string_view question,
                                 std::string_view board, AskClock::time_point start);
Result<BoardAnswer> answer_counts(BoardDatabase& db, std::string_view question,
                                  std::string_view board, AskClock::time_point start);
Result<BoardAnswer> answer_done_recent(BoardDatabase& db, std::string_view question,
                                       std::string_view board, AskClock::time_point start);

}  // namespace orv::board
