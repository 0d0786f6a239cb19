// The keyword router of board questions and the answers it builds from the
// store's listings (board_ask.h).
#include "board/board_ask.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>

#include "board/content_words.h"
#include "board/task_types.h"
#include "util/elapsed.h"
#include "util/text.h"

namespace orv::board {

namespace {

using Words = std::initializer_list<std::string_view>;

// Looks for substrings, not whole words, so "blocked" is also found in "unblocked". The words are
// lower case, and the key must be too.
bool contains_any(std::string_view key, Words words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return key.find(w) != std::string_view::npos; });
}

// A phrase about a person needs one about quantity beside it: "who has the most tasks" matches,
// "who has the login task" does not. "workload" and "backlog by" are enough alone.
bool asks_who_has_most(std::string_view key) {
  return (contains_any(key, {"who has", "who's got", "whose"}) &&
          contains_any(key, {"most", "biggest", "backlog", "in flight"})) ||
         contains_any(key, {"backlog by", "workload"});
}

// How many matches an answer cites.
constexpr std::size_t kCited = 5;
// How many rows an answer text lists.
constexpr std::size_t kListed = 3;

// The answer's fixed fields, its cited ids from the matches, and the
// duration since `start` (filled last).
BoardAnswer finished(std::string_view question, AskIntent intent, std::string answer,
                     std::vector<AnswerMatch> matches, double confidence,
                     AskClock::time_point start) {
  BoardAnswer out;
  out.question = std::string(question);
  out.intent = std::string(ask_intent_text(intent));
  out.answer = std::move(answer);
  // The ids are copied before the matches are moved into the answer below. At most kCited are
  // taken, in the order of the matches, so the caller's row order decides which tasks are cited.
  for (std::size_t i = 0; i < matches.size() && i < kCited; ++i)
    out.cited_task_ids.push_back(matches[i].task_id);
  out.matches = std::move(matches);
  out.confidence = confidence;
  out.cost_usd = 0.0;
  // Taken here at the end, so the time covers the store reads and the building of the text.
  out.duration_ms = util::ms_since(start);
  return out;
}

// The first `count` rows, each formatted by `line`, joined by line breaks.
template <class Row, class Line>
std::string listed(const std::vector<Row>& rows, Line&& line, std::size_t count = kListed) {
  // The break goes before each row but the first, so the text has no trailing newline. Fewer rows
  // than asked for are simply all listed.
  std::string out;
  for (std::size_t i = 0; i < rows.size() && i < count; ++i) {
    if (i > 0) out += '\n';
    out += line(rows[i]);
  }
  return out;
}

std::string id_title_line(const TaskBrief& row) {
  return fmt::format("  \u2022 {} \u2014 {}", row.id, row.title);
}

// The text has three forms, for no task, one task and several. Only the single form shows a
// reason; the several form lists the first three rows, while the matches are built from all of
// them.
Result<BoardAnswer> answer_blocked(BoardDatabase& db, std::string_view question,
                                   std::string_view board, AskClock::time_point start) {
  auto rows = db.tasks_with_last_comment(task_status_text(TaskStatus::Blocked), board, 20);
  if (!rows) return fail(rows.error());
  std::string answer;
  if (rows->empty()) {
    answer = "Nothing's blocked. \U0001F3AF";
  } else if (rows->size() == 1) {
    const TaskBrief& row = rows->front();
    // "detail" depends on the query behind the row: it is printed as the reason here and as the
    // creation time in answer_oldest. Without one the reason is empty.
    const std::string reason = row.detail ? "Reason: " + *row.detail : std::string();
    answer = fmt::format("1 task blocked: {} ({}). {}", row.id, row.title, reason);
  } else {
    answer = fmt::format(
        "{} blocked tasks. Top by priority:\n{}\nUnblock with `./do board unblock <id>`.",
        rows->size(), listed(*rows, id_title_line));
  }
  std::vector<AnswerMatch> matches;
  ask::matches_from_briefs(*rows, matches);
  return finished(question, AskIntent::Blocked, std::move(answer), std::move(matches), 0.95, start);
}

// Names only the first row, so it relies on oldest_open_tasks returning the oldest task first. The
// other rows still go into the matches.
Result<BoardAnswer> answer_oldest(BoardDatabase& db, std::string_view question,
                                  std::string_view board, AskClock::time_point start) {
  auto rows = db.oldest_open_tasks(board, 10);
  if (!rows) return fail(rows.error());
  std::string answer;
  if (rows->empty()) {
    answer = "No pending tasks \u2014 the board is clear.";
  } else {
    const TaskBrief& row = rows->front();
    answer = fmt::format("Oldest pending task: {} ({}). Status: {}. Created: {}.", row.id,
                         row.title, row.status, row.detail.value_or("(unknown)"));
  }
  std::vector<AnswerMatch> matches;
  ask::matches_from_briefs(*rows, matches);
  return finished(question, AskIntent::Oldest, std::move(answer), std::move(matches), 0.9, start);
}

Result<BoardAnswer> answer_newest(BoardDatabase& db, std::string_view question,
                                  std::string_view board, AskClock::time_point start) {
  auto rows = db.newest_tasks(board, 10);
  if (!rows) return fail(rows.error());
  std::string answer;
  if (rows->empty()) {
    answer = "No tasks on the board yet.";
  } else {
    // The number is that of the rows listed, not of those read: 10 rows give "3 most-recent
    // tasks", 2 rows give "2 most-recent tasks".
    answer = fmt::format("{} most-recent tasks:\n{}", std::min(rows->size(), kListed),
                         listed(*rows, [](const TaskBrief& row) {
                           return fmt::format("  \u2022 {} \u2014 {} [{}]", row.id, row.title,
                                              row.status);
                         }));
  }
  std::vector<AnswerMatch> matches;
  ask::matches_from_briefs(*rows, matches);
  return finished(question, AskIntent::Newest, std::move(answer), std::move(matches), 0.9, start);
}

// Takes no board, as assignee_loads is asked without one; a board given to answer_question has no
// effect on this answer.
Result<BoardAnswer> answer_by_assignee(BoardDatabase& db, std::string_view question,
                                       AskClock::time_point start) {
  auto loads = db.assignee_loads();
  if (!loads) return fail(loads.error());
  std::string answer;
  if (loads->empty()) {
    answer = "Nobody has an in-flight task.";
  } else {
    // Sorted by falling load so that front() is the largest. The stable sort keeps people with
    // equal loads in the order the store returned them. The empty case is handled above, so
    // front() exists.
    std::stable_sort(
        loads->begin(), loads->end(),
        [](const AssigneeLoad& a, const AssigneeLoad& b) { return a.in_flight > b.in_flight; });
    const AssigneeLoad& top = loads->front();
    answer = fmt::format("@{} has the largest in-flight backlog ({} tasks).\nTop 5:\n{}",
                         top.name, top.in_flight,
                         listed(
                             *loads,
                             [](const AssigneeLoad& load) {
                               return fmt::format("  \u2022 @{} \u2014 {} in flight", load.name,
                                                  load.in_flight);
                             },
                             5));
  }
  // The rows are people and not tasks, so there are no matches and therefore no cited ids.
  return finished(question, AskIntent::ByAssignee, std::move(answer), {}, 0.9, start);
}

}  // namespace

// These texts go into the answer's intent field and on to its JSON and printed forms, so changing
// one changes what readers of the output see. Keyword's text, "fts5_keyword", is not simply the
// enumerator's name.
std::string_view ask_intent_text(AskIntent intent) {
  switch (intent) {
    case AskIntent::Empty:
      return "empty";
    case AskIntent::Blocked:
      return "blocked";
    case AskIntent::Oldest:
      return "oldest";
    case AskIntent::Newest:
      return "newest";
    case AskIntent::ByAssignee:
      return "by_assignee";
    case AskIntent::DoneRecent:
      return "done_recent";
    case AskIntent::Spend:
      return "spend";
    case AskIntent::Counts:
      return "counts";
    case AskIntent::Keyword:
      return "fts5_keyword";
  }
  // Only a value outside the enumerators gets here.
  return "";
}

// Trimming matters to route_question: a question of blanks becomes an empty key, and "  How many
// tasks" still starts with "how many".
std::string question_key(std::string_view question) {
  const std::string lower = util::to_lower(question);
  return std::string(util::trim(lower));
}

// The tests run from top to bottom and the first hit wins, so their order is part of the
// behaviour. "oldest blocked task" is Blocked, and "how many tasks were completed" is DoneRecent
// and not Counts. Moving a line changes the answer to questions that hold words of two groups.
AskIntent route_question(std::string_view question) {
  const std::string key = question_key(question);
  if (key.empty()) return AskIntent::Empty;
  if (contains_any(key, {"blocked", "stuck", "stalled", "waiting"})) return AskIntent::Blocked;
  if (contains_any(key, {"oldest", "longest", "pending the longest", "been waiting"}))
    return AskIntent::Oldest;
  if (contains_any(key, {"newest", "latest", "most recent", "just added"}))
    return AskIntent::Newest;
  if (asks_who_has_most(key)) return AskIntent::ByAssignee;
  if (contains_any(key, {"completed", "shipped", "done this", "finished"}))
    return AskIntent::DoneRecent;
  if (contains_any(key, {"cost", "spent", "spend", "expensive", "burn", "$"}))
    return AskIntent::Spend;
  // "how many" counts only at the start of the question, the other two phrases anywhere in it.
  if (key.starts_with("how many") || contains_any(key, {"count of", "total tasks"}))
    return AskIntent::Counts;
  // Whatever no phrase claims becomes a text search, so a question that is not empty always has a
  // route.
  return AskIntent::Keyword;
}

// Expects lower-case text. The shortest period named wins, so "today or this week" gives 1, and a
// question that names none gets 7 days.
std::int64_t done_window_days(std::string_view key) {
  if (key.find("today") != std::string_view::npos) return 1;
  if (key.find("week") != std::string_view::npos) return 7;
  if (key.find("month") != std::string_view::npos) return 30;
  return 7;
}

// The sign of the score is dropped and its size divided by 6, then held between 0.1 and 0.85: -3
// gives 0.5, -12 gives 2 and is cut to 0.85, and 0.3 gives 0.05 and is raised to 0.1.
double keyword_confidence(double best_score) {
  return std::min(0.85, std::max(0.1, std::fabs(best_score) / 6.0));
}

// Builds two forms of the same words. For the words fix and login, match is "fix" OR "login" with
// the quotes, for the search, and terms is fix login, for the answer's text.
KeywordQuery keyword_query(std::string_view question) {
  // The search's own cleaning keeps quotes and apostrophes; here they part
  // words too, so no word can close the phrase it is quoted in.
  std::string text = search_match_text(question);
  std::replace(text.begin(), text.end(), '"', ' ');
  std::replace(text.begin(), text.end(), '\'', ' ');
  KeywordQuery out;
  out.words = content_words(text);
  for (const auto& word : out.words) {
    // A match that is not empty means a word has gone before, so the separators are put between
    // words and not at the ends.
    if (!out.match.empty()) {
      out.match += " OR ";
      out.terms += ' ';
    }
    out.match += '"' + word + '"';
    out.terms += word;
  }
  return out;
}

// An ordered object keeps its keys in the order they are added, so the order of these lines is the
// order in the output.
nlohmann::ordered_json to_json(const BoardAnswer& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["question"] = answer.question;
  out["intent"] = answer.intent;
  out["answer"] = answer.answer;
  out["cited_task_ids"] = answer.cited_task_ids;
  nlohmann::ordered_json matches = nlohmann::ordered_json::array();
  for (const auto& match : answer.matches) matches.push_back(to_json(match));
  out["matches"] = std::move(matches);
  out["confidence"] = answer.confidence;
  out["cost_usd"] = answer.cost_usd;
  out["duration_ms"] = answer.duration_ms;
  return out;
}

// The confidence has two decimals, so 0.9 prints as 0.90. The cited line is left out when the
// answer has no ids.
std::string answer_text(const BoardAnswer& answer) {
  std::string out = fmt::format(
      "Q: {}\n\u2500 intent: {} \u00b7 confidence: {:.2f} \u00b7 {}ms \u2500\n\n{}\n",
      answer.question, answer.intent, answer.confidence, answer.duration_ms, answer.answer);
  if (!answer.cited_task_ids.empty())
    out += fmt::format("\ncited: {}\n", fmt::join(answer.cited_task_ids, ", "));
  return out;
}

Result<BoardAnswer> answer_keyword_search(BoardDatabase& db, std::string_view question,
                                          AskClock::time_point start) {
  const KeywordQuery query = keyword_query(question);
  // Without words the match text would be empty, so the answer is given before the store is
  // searched. It is a normal answer with confidence 0, not an error.
  if (query.words.empty()) {
    return finished(question, AskIntent::Keyword,
                    "No content words in the question \u2014 try mentioning a task title, "
                    "assignee, or keyword.",
                    {}, 0.0, start);
  }
  auto hits = db.search_tasks(query.match, 10);
  if (!hits) return fail(hits.error());
  std::vector<AnswerMatch> matches;
  matches.reserve(hits->size());
  // The texts are moved out of the hits, so hits must not be read after this loop. The order is
  // kept, which the confidence below relies on.
  for (auto& hit : *hits) {
    matches.push_back(AnswerMatch{std::move(hit.id), std::move(hit.title), std::move(hit.status),
                                  std::move(hit.assignee), hit.priority, hit.score,
                                  std::move(hit.body_snippet)});
  }
  if (matches.empty()) {
    return finished(question, AskIntent::Keyword,
                    fmt::format("No tasks match '{}'. Try `./do board search` for a broader view.",
                                query.terms),
                    {}, 0.0, start);
  }
  std::string answer = fmt::format(
      "Top matches for '{}':\n{}", query.terms, listed(matches, [](const AnswerMatch& m) {
        return fmt::format("  \u2022 {} [{}] {}", m.task_id, m.status, m.title);
      }));
  // Computed before the call because matches is moved in the same argument list, where the order
  // of evaluation is not fixed. The first match is taken as the best one.
  const double confidence = keyword_confidence(matches.front().score);
  return finished(question, AskIntent::Keyword, std::move(answer), std::move(matches), confidence,
                  start);
}

Result<BoardAnswer> answer_spend(BoardDatabase& db, std::string_view question,
                                 std::string_view board, AskClock::time_point start) {
  // The total first: a failed read is the answer's error, never "no spend".
  auto total = db.board_spend_usd(board);
  if (!total) return fail(total.error());
  auto rows = db.top_spenders(board, 10);
  if (!rows) return fail(rows.error());
  // Built before the text because the list below is made from the matches, whose score holds the
  // cost in dollars here, not a search score.
  std::vector<AnswerMatch> matches;
  ask::matches_from_spend(*rows, matches);
  std::string answer;
  // Both conditions are needed: rows with a total of zero also get the "no spend" text. The
  // matches are returned in either case.
  if (!rows->empty() && *total != 0.0) {
    answer = fmt::format("Total tracked spend: ${:.2f}. Top 3 by cost:\n{}", *total,
                         listed(matches, [](const AnswerMatch& m) {
                           return fmt::format("  \u2022 {} \u2014 ${:.2f} ({})", m.task_id, m.score,
                                              m.title);
                         }));
  } else {
    answer = "No tracked spend yet (per-task cost tracking starts the moment a worker runs).";
  }
  return finished(question, AskIntent::Spend, std::move(answer), std::move(matches), 0.85, start);
}

Result<BoardAnswer> answer_counts(BoardDatabase& db, std::string_view question,
                                  std::string_view board, AskClock::time_point start) {
  // The total is the sum of the counts listed, so the two agree: 3 ready and 2 done give 5. With
  // no statuses the total is 0 and no lines follow.
  auto counts = db.status_counts(board);
  if (!counts) return fail(counts.error());
  std::int64_t total = 0;
  std::string lines;
  for (const auto& [status, count] : *counts) {
    total += count;
    if (!lines.empty()) lines += '\n';
    // Pads the status to 8 characters to line up the counts. Longer names such as pending_approval
    // are not cut and push their count to the right.
    lines += fmt::format("  \u2022 {:<8} {}", status, count);
  }
  return finished(question, AskIntent::Counts,
                  fmt::format("{} total task(s) on board '{}':\n{}", total, board, lines), {}, 0.95,
                  start);
}

Result<BoardAnswer> answer_done_recent(BoardDatabase& db, std::string_view question,
                                       std::string_view board, AskClock::time_point start) {
  // Lower case is enough here; no trimming is needed, since done_window_days only looks for
  // substrings. The same number of days goes to the query and into the text, so the two cannot
  // differ.
  const std::int64_t days = done_window_days(util::to_lower(question));
  auto rows = db.recently_completed(board, days, 20);
  if (!rows) return fail(rows.error());
  std::string answer;
  if (rows->empty()) {
    answer = fmt::format("Nothing completed in the last {} day(s).", days);
  } else {
    answer = fmt::format("{} task(s) completed in the last {} day(s). Most-recent 3:\n{}",
                         rows->size(), days, listed(*rows, id_title_line));
  }
  std::vector<AnswerMatch> matches;
  ask::matches_from_completions(*rows, matches);
  return finished(question, AskIntent::DoneRecent, std::move(answer), std::move(matches), 0.9,
                  start);
}

// The entry point: it picks the intent, runs the one builder for it and passes that builder's
// result or error back unchanged.
Result<BoardAnswer> answer_question(BoardDatabase& db, std::string_view question,
                                    std::optional<std::string_view> board) {
  // Taken before the routing and handed to the builder, so the reported duration covers the whole
  // call.
  const auto start = AskClock::now();
  const std::string_view board_id = board.value_or(kDefaultBoard);
  switch (route_question(question)) {
    case AskIntent::Empty:
      // Answered without reading the store.
      return finished(question, AskIntent::Empty, "I need a question to answer.", {}, 0.0, start);
    case AskIntent::Blocked:
      return answer_blocked(db, question, board_id, start);
    case AskIntent::Oldest:
      return answer_oldest(db, question, board_id, start);
    case AskIntent::Newest:
      return answer_newest(db, question, board_id, start);
    case AskIntent::ByAssignee:
      return answer_by_assignee(db, question, start);
    case AskIntent::DoneRecent:
      return answer_done_recent(db, question, board_id, start);
    case AskIntent::Spend:
      return answer_spend(db, question, board_id, start);
    case AskIntent::Counts:
      return answer_counts(db, question, board_id, start);
    case AskIntent::Keyword:
      // Like ByAssignee, the keyword search gets no board, so the board chosen above does not
      // narrow its hits.
      return answer_keyword_search(db, question, start);
  }
  // The cases above all return, so only a value outside the enumerators reaches this error.
  return fail(Error("unknown intent"));
}

}  // namespace orv::board
