// The history search of the prompt hook over the history recall's sources.
#include "history_recall/search_history.h"

#include <algorithm>
#include <array>
#include <set>

#include "db/database.h"
#include "history_recall/history_window.h"
#include "history_recall/recall_history.h"
#include "util/text.h"

namespace orv::history_recall {
namespace {

// Chooses the search words of a question about the past and passes them to the shared history
// recall. search_history returns early when the question has no trigger phrase or leaves no terms,
// before it sets up the memory recall. history_terms walks the normalized text piece by piece, and
// term_filter trims, tests and remembers each piece in a set that lives for one call.
constexpr std::size_t kMaxTerms = 6;

// Words that every question about the past shares, so they find nothing.
constexpr std::array<std::string_view, 70> kHistoryStopWords = {
    "did",    "we",    "have",  "had",    "were", "already", "when",   "last", "time", "what",
    "decide", "agree", "was",   "the",    "plan", "how",     "remind", "me",   "you",  "ever",
    "that",   "this",  "with",  "about",  "for",  "and",     "our",    "your", "from", "yet",
    "before", "again", "still", "there",  "they", "them",    "been",   "into", "over", "just",
    "like",   "could", "would", "should", "does", "doing",   "done",   "any",  "are",  "is",
    "it",     "its",   "not",   "but",    "can",  "get",     "got",    "why",  "who",  "which",
    "where",  "all",   "one",   "out",    "use",  "used",    "then",   "than", "too",  "very"};

// The piece without apostrophes at either end, when it is a new term.
std::optional<std::string> term_filter(std::string_view piece,
                                       std::set<std::string, std::less<>>& seen) {
  while (!piece.empty() && piece.front() == '\'') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '\'') piece.remove_suffix(1);
  // Counts characters, not bytes, and runs after the trimming, so quotes cannot lengthen a short
  // word.
  if (util::utf8_length(piece) < 3) return std::nullopt;
  if (std::ranges::find(kHistoryStopWords, piece) != kHistoryStopWords.end()) return std::nullopt;
  // Comes last, so the set holds accepted terms only; emplace reports false for a repeat.
  if (!seen.emplace(piece).second) return std::nullopt;
  return std::string(piece);
}

}  // namespace

std::vector<std::string> history_terms(std::string_view question) {
  std::vector<std::string> terms;
  std::set<std::string, std::less<>> seen;
  const std::string normal = normalize(question);
  // A view into `normal`, which must stay alive and unchanged during the loop.
  std::string_view rest = normal;
  while (!rest.empty() && terms.size() < kMaxTerms) {
    const auto end = rest.find(' ');
    const std::string_view piece = rest.substr(0, end);
    // The last piece has no space after it. npos + 1 would wrap to 0 and start the same text again
    // without end.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (auto term = term_filter(piece, seen)) terms.push_back(std::move(*term));
  }
  return terms;
}

std::vector<HistoryHit> search_history(const std::optional<std::filesystem::path>& gateway_db,
                                       db::Database* core, std::shared_ptr<db::Database> memory,
                                       std::string_view question) {
  if (!is_history_question(question)) return {};
  const std::vector<std::string> terms = history_terms(question);
  if (terms.empty()) return {};
  // Without a memory database the recall is an empty function.
  const AsOfRecall recall = memory ? memory_as_of(std::move(memory)) : AsOfRecall{};
  // The whole question goes along with the terms, because the time phrase is read from it.
  return recall_history_for(gateway_db, core, recall, question, terms, user_today());
}

bool question_names_period(std::string_view prompt) { return has_time_window(prompt); }

}  // namespace orv::history_recall
