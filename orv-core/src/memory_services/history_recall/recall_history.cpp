// Gathering history lines: chat first, then the work log, then memory as of
// the asked date, three lines at most.
#include "history_recall/recall_history.h"

#include <algorithm>
#include <array>
#include <span>

#include "db/database.h"
#include "history_recall/filter_hits.h"
#include "history_recall/history_rows.h"
#include "history_recall/history_window.h"
#include "history_recall/rank_lines.h"
#include "memory/search_result.h"
#include "memory/search_terms.h"
#include "sqlite/sqlite.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

// Decides whether a prompt asks about shared past work, and if so collects up to three lines that
// answer it. recall_history checks the triggers and draws the keywords; recall_history_for takes
// keywords as given and skips that check. Chat and work-log lines are ranked on their own, merged
// and sorted by time, and memory fills what room is left when the prompt names a date. A source
// that is absent or fails adds no lines, and the others still count.
constexpr std::array<std::string_view, 22> kTriggers = {"did we",
                                                        "have we",
                                                        "had we",
                                                        "were we",
                                                        "did i already",
                                                        "have i already",
                                                        "did i ever",
                                                        "when did we",
                                                        "when did i",
                                                        "last time we",
                                                        "last time i",
                                                        "what did we decide",
                                                        "what did we agree",
                                                        "what was the plan",
                                                        "how did we",
                                                        "remind me what we",
                                                        "did you already",
                                                        "where did i",
                                                        "where did we",
                                                        "what did i",
                                                        "what did we",
                                                        "who did we"};

constexpr std::size_t kMaxKeywords = 6;
constexpr std::size_t kMaxLines = 3;
// More rows are read than kept, since rank_lines still drops those with too few keywords and
// repeats.
constexpr std::size_t kChatRows = 24;
constexpr std::size_t kChatLines = 3;
constexpr std::size_t kMemoryK = 6;
constexpr std::size_t kMemoryLines = 2;
// How long SQLite waits on a lock held by another connection before the read gives up and chat
// adds nothing.
constexpr int kGatewayBusyMs = 200;

// bm25 gives better matches lower values, so ascending order puts the best first. A NULL excluded
// flag counts as not excluded. The last hour is left out by comparing text, which relies on
// created_at having the UTC form that datetime() returns.
constexpr std::string_view kChatSql =
    "SELECT m.content, m.created_at FROM gateway_messages m "
    "JOIN gateway_messages_fts f ON m.id = f.rowid "
    "JOIN gateway_conversations c ON c.id = m.conversation_id "
    "WHERE f.content MATCH ?1 AND c.conversation_type = 'chat' AND c.deleted_at IS NULL "
    "AND COALESCE(m.excluded_from_context, 0) = 0 "
    "AND m.created_at < datetime('now', '-1 hour') "
    "ORDER BY bm25(gateway_messages_fts) LIMIT ?2";

// Any keyword, each as an FTS5 string (without double quotes of its own) so
// apostrophes and digits stay plain.
std::string chat_match(std::span<const std::string> keywords) {
  // The keywords schema and it's become "schema" OR "it's".
  std::string match;
  for (const std::string& k : keywords) {
    if (!match.empty()) match += " OR ";
    match += '"';
    for (char c : k) {
      // A double quote inside a keyword would end the FTS5 string early. normalize removes them,
      // but recall_history_for also accepts keywords that did not pass through it.
      if (c != '"') match += c;
    }
    match += '"';
  }
  return match;
}

std::vector<HistoryLine> chat_lines(const std::filesystem::path& gateway_db,
                                    std::span<const std::string> keywords) {
  auto conn = sqlite::Connection::open_read_only(gateway_db.native());
  if (!conn) return {};
  conn->set_busy_timeout(kGatewayBusyMs);
  auto statement = conn->prepare(kChatSql);
  if (!statement) return {};
  if (!statement->bind(1, chat_match(keywords)) ||
      !statement->bind(2, static_cast<std::int64_t>(kChatRows))) {
    return {};
  }
  // The MATCH accepts a row with any one keyword; rank_lines then asks for two where there are two
  // or more. The bm25 order decides which 24 rows are read and, after that, only breaks ties.
  return rank_lines(label_conversation_rows(chat_rows(*statement)), keywords, kChatLines);
}

// The first two chat lines, the work-log lines, then the other chat lines,
// up to three, newest first.
std::vector<HistoryLine> merge(std::vector<HistoryLine> chat, std::vector<HistoryLine> work) {
  std::vector<HistoryLine> lines;
  auto take = [&](std::vector<HistoryLine>& from, std::size_t begin, std::size_t end) {
    // The bound on from.size() makes a start past the end harmless, as when chat holds one line
    // and the third call begins at 2.
    for (std::size_t i = begin; i < std::min(end, from.size()) && lines.size() < kMaxLines; ++i) {
      lines.push_back(std::move(from[i]));
    }
  };
  // Three chat and two work lines give two chat and one work; with no work lines, all three chat
  // lines are taken.
  take(chat, 0, 2);
  take(work, 0, work.size());
  take(chat, 2, chat.size());
  // Sorting comes after choosing, so time sets the order of the lines but not which ones are kept.
  std::ranges::stable_sort(lines, [](const HistoryLine& a, const HistoryLine& b) {
    return a.created_at > b.created_at;
  });
  return lines;
}

void add_memory_lines(const AsOfRecall& memory, std::string_view prompt, const std::string& as_of,
                      std::span<const std::string> keywords, std::vector<HistoryLine>& lines) {
  if (!memory) return;
  auto hits = memory(prompt, kMemoryK, as_of);
  if (!hits) return;
  std::vector<HitView> views;
  views.reserve(hits->size());
  for (const memory::SearchResult& hit : *hits) views.push_back({hit.text, hit.raw_vector_sim});
  // The first ten characters of "2024-03-31 23:59:59" are the date the memory held true on.
  const std::string true_on = as_of.substr(0, 10);
  // filter_hits returns positions in `views`. They index `hits` as well because views were built
  // one per hit in the same order.
  for (std::size_t at : filter_hits(keywords, views, kMemoryLines)) {
    if (lines.size() >= kMaxLines) break;
    const memory::SearchResult& hit = (*hits)[at];
    // Memory lines go after the sorted ones and are not sorted in. A hit without a creation time
    // gets an empty one.
    lines.push_back(
        {hit.created_at.value_or(""), snippet(hit.text), true_on, std::string(kMemorySource)});
  }
}

}  // namespace

bool is_history_question(std::string_view prompt) {
  // Spaces around prompt and phrase restrict matches to whole words: "did we" is not found in "did
  // western". Triggers must be written as normalize writes text, in lower case with single spaces
  // and no punctuation.
  const std::string padded = " " + normalize(prompt) + " ";
  return std::ranges::any_of(kTriggers, [&](std::string_view phrase) {
    std::string needle = " ";
    needle += phrase;
    needle += ' ';
    return padded.find(needle) != std::string::npos;
  });
}

std::vector<std::string> history_keywords(std::string_view prompt) {
  std::vector<std::string> keywords;
  const std::string normal = normalize(prompt);
  std::size_t at = 0;
  // Keywords are the first six that qualify, in the order of the question; later words are
  // ignored.
  while (at < normal.size() && keywords.size() < kMaxKeywords) {
    std::size_t end = normal.find(' ', at);
    if (end == std::string::npos) end = normal.size();
    const std::string word = normal.substr(at, end - at);
    at = end + 1;
    // Length is counted in characters, not bytes, so two-letter words go in any script.
    if (util::utf8_length(word) < 3 || memory::search::is_stop_word(word)) continue;
    // A repeated word would count twice in rank_lines and let a row reach two matches with a
    // single word.
    if (std::ranges::find(keywords, word) != keywords.end()) continue;
    keywords.push_back(word);
  }
  return keywords;
}

std::vector<HistoryLine> recall_history(const std::optional<std::filesystem::path>& gateway_db,
                                        db::Database* core, const AsOfRecall& memory,
                                        std::string_view prompt,
                                        std::chrono::year_month_day today) {
  if (!is_history_question(prompt)) return {};
  return recall_history_for(gateway_db, core, memory, prompt, history_keywords(prompt), today);
}

// Keywords must be lower-case, as rank_lines looks for them in lowered text, and free of
// duplicates, which it would count twice.
std::vector<HistoryLine> recall_history_for(const std::optional<std::filesystem::path>& gateway_db,
                                            db::Database* core, const AsOfRecall& memory,
                                            std::string_view prompt,
                                            std::span<const std::string> keywords,
                                            std::chrono::year_month_day today) {
  // Without keywords rank_lines would let every row through, so nothing is looked up.
  if (keywords.empty()) return {};

  std::vector<HistoryLine> chat;
  if (gateway_db) chat = chat_lines(*gateway_db, keywords);
  std::vector<HistoryLine> work;
  if (core != nullptr) work = work_log_lines(*core, keywords);
  std::vector<HistoryLine> lines = merge(std::move(chat), std::move(work));

  // Memory is searched only for a prompt with a time phrase, and it runs after the merge so that
  // it takes only the places chat and work log left.
  if (const auto as_of = history_window(prompt, today)) {
    add_memory_lines(memory, prompt, *as_of, keywords, lines);
  }
  return lines;
}

}  // namespace orv::history_recall
