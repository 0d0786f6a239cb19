// Grading golden entries through memory search; see grade.h.
#include "memory_bench/grade.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "memory/search_result.h"
#include "memory_search/search.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::retrieval_bench {
namespace {

// Words too common to say which fact a text is about (those of one or two
// letters are dropped by length anyway).
constexpr std::string_view kStopWords[] = {
    "the", "a",   "an", "is",   "are",  "was", "were", "and", "or",  "of",  "for",
    "in",  "on",  "at", "to",   "with", "this", "that", "it", "its", "we",  "our",
    "my",  "you", "not", "now", "new",  "via", "per",  "into", "from"};

// Counting "-", "." and "_" as word characters keeps names such as "well-known.key_name" in one
// piece.
bool word_char(char32_t c) { return c == '-' || c == '.' || c == '_' || tokenizer::unicode::is_alphanumeric(c); }

// Whether the lower-cased `haystack` holds one of the "|"-separated
// alternatives of `item`.
bool holds_alternative(std::string_view haystack, std::string_view item) {
  std::size_t start = 0;
  // `start` may equal the size, so an empty item or a trailing "|" yields one last empty
  // alternative. For "sencha | GENMAICHA " (19 bytes) the bar is at 7, the next piece starts at 8
  // and runs to 19, and `start` becomes 20, which ends the loop.
  while (start <= item.size()) {
    const std::size_t bar = std::min(item.find('|', start), item.size());
    const std::string_view alternative = util::trim(item.substr(start, bar - start));
    // An empty alternative has to be skipped: find() of an empty string succeeds at position 0, so
    // " | |" would match any text.
    if (!alternative.empty() && haystack.find(util::to_lower(alternative)) != std::string_view::npos)
      return true;
    start = bar + 1;
  }
  return false;
}

bool matches(const GradedHit& hit, std::span<const std::string> expect, bool lenient) {
  return contains_expected(hit.text, expect) || (lenient && lenient_match(hit.text, expect));
}

}  // namespace

bool contains_expected(std::string_view text, std::span<const std::string> expect) {
  const std::string lowered = util::to_lower(text);
  // all_of over no items is true, so an empty `expect` matches every text.
  return std::ranges::all_of(expect,
                             [&](const std::string& item) { return holds_alternative(lowered, item); });
}

std::set<std::string> word_set(std::string_view text) {
  const std::string lower = util::to_lower(text);  // valid UTF-8 from here on
  std::set<std::string> words;
  auto keep = [&](std::size_t from, std::size_t to) {
    const std::string_view run(lower.data() + from, to - from);
    // The length is in bytes, so two Greek letters (4 bytes) stay while "42" goes. The empty runs
    // between neighbouring separators are dropped by the same test.
    if (run.size() > 2 && std::ranges::find(kStopWords, run) == std::end(kStopWords)) words.emplace(run);
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < lower.size()) {
    // next() moves `i` past the character, so its start is saved first: the run ends before the
    // separator and the next one begins after it. In "don't" this gives "don" and then "t", which
    // is too short to keep.
    const std::size_t at = i;
    if (!word_char(tokenizer::unicode::next(lower, i))) {
      keep(start, at);
      start = i;
    }
  }
  // The loop closes a run only at a separator, so a word at the very end of the text is kept here.
  keep(start, lower.size());
  return words;
}

bool lenient_match(std::string_view text, std::span<const std::string> expect) {
  // The items are pooled because the minimum of four words applies to all of them together, not to
  // each one.
  std::string joined;
  for (const std::string& item : expect) {
    if (!joined.empty()) joined += ' ';
    joined += item;
  }
  const auto wanted = word_set(joined);
  if (wanted.size() < 4) return false;
  const auto words = word_set(text);
  const std::size_t shared = static_cast<std::size_t>(
      std::ranges::count_if(wanted, [&](const std::string& w) { return words.contains(w); }));
  const std::size_t smaller = std::min(wanted.size(), words.size());
  // Doubling the shared count avoids rounding a half: with a smaller set of 7 words, 3 shared give
  // 6 and fail, 4 give 8 and pass.
  return shared >= 3 && 2 * shared >= smaller;
}

Result<RetrievalReport> run_entries(std::span<const records::GoldenEntry> entries,
                                    const GradeSettings& settings, std::size_t k,
                                    const Searcher& search, std::chrono::milliseconds retry_wait) {
  RetrievalReport report;
  report.floor = settings.floor;
  report.pass_bar = settings.pass_bar;
  std::size_t at_1 = 0, at_5 = 0, above = 0;
  double reciprocal_sum = 0.0;

  for (const records::GoldenEntry& entry : entries) {
    for (const std::string& query : entry.queries) {
      RetrievalResult result{entry.id, query, std::nullopt, std::nullopt, false, std::nullopt};
      auto hits = search(query, k);
      if (!hits) {
        std::this_thread::sleep_for(retry_wait);
        auto retry = search(query, k);
        if (!retry) {
          // Both failures are kept. The row has no rank but still counts in total_queries, so a
          // failed query lowers every rate just as a miss does.
          result.error = fmt::format("{}; retry: {}", hits.error().chain(), retry.error().chain());
          ++report.errors;
          report.results.push_back(std::move(result));
          continue;
        }
        hits = std::move(retry);
      }
      // Grading stops at the first matching hit; a later match with a higher score is not looked
      // at.
      for (std::size_t i = 0; i < hits->size(); ++i) {
        if (!matches((*hits)[i], entry.expect, settings.lenient)) continue;
        result.rank = i + 1;
        result.score = (*hits)[i].score;
        break;
      }
      if (result.rank) {
        if (*result.rank == 1) ++at_1;
        if (*result.rank <= 5) ++at_5;
        // A query without a match adds nothing, which makes its reciprocal rank 0.
        reciprocal_sum += 1.0 / static_cast<double>(*result.rank);
        // The score was set together with the rank, so it is present here.
        result.above_floor = *result.score >= settings.floor;
        if (result.above_floor) ++above;
      }
      report.results.push_back(std::move(result));
    }
  }

  report.total_queries = report.results.size();
  // The check for at least one query is needed because 0 errors would equal 0 queries and turn an
  // empty run into a failure.
  if (report.total_queries > 0 && report.errors == report.total_queries) {
    const auto& first = report.results.front().error;
    return fail(fmt::format("retrieval-bench: all {} queries failed at the transport — {}",
                            report.total_queries, first ? *first : "unknown error"));
  }
  // With no queries this divides by 1, so the rates are 0 and not NaN.
  const double n = static_cast<double>(std::max<std::size_t>(report.total_queries, 1));
  report.recall_at_1 = static_cast<double>(at_1) / n;
  report.recall_at_5 = static_cast<double>(at_5) / n;
  report.mrr = reciprocal_sum / n;
  report.above_floor_rate = static_cast<double>(above) / n;
  report.pass = report.above_floor_rate >= report.pass_bar;
  return report;
}

Searcher memory_searcher(db::Database& memory) {
  return [&memory](std::string_view query, std::size_t limit) -> Result<std::vector<GradedHit>> {
    std::vector<GradedHit> hits;
    for (auto& r : memory_search::search(memory, query, limit, std::nullopt, std::nullopt, false,
                                         false, false, false, std::nullopt))
      hits.push_back({std::move(r.text), r.score});
    return hits;
  };
}

Result<RetrievalReport> run_entries(std::span<const records::GoldenEntry> entries,
                                    const GradeSettings& settings, std::size_t k,
                                    db::Database& memory) {
  // The lambda of memory_searcher has no failing return, so the retry and its default wait are not
  // reached on this path.
  return run_entries(entries, settings, k, memory_searcher(memory));
}

}  // namespace orv::retrieval_bench
