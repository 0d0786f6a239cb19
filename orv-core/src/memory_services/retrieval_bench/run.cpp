// The retrieval bench's passes, stability and report forms; see run.h.
#include "retrieval_bench/run.h"

#include <fmt/format.h>

#include <algorithm>

#include "daemon_search/search_via_daemon.h"
#include "memory_bench/scoped_hits.h"
#include "retrieval_bench/golden.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::retrieval_bench {
namespace {

// Widths of the id and rank columns in report_text. They are minimums: a longer id, or a rank from
// #100 up, pushes the rest of its line to the right.
constexpr std::size_t kIdColumns = 18;
constexpr std::size_t kRankColumns = 3;

// `text` padded with blanks to `width` characters (never cut).
std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = util::utf8_length(text); n < width; ++n) out += ' ';
  return out;
}

// Counts characters as pad_right does, not bytes. The dash shown for a missing rank is three bytes
// but one character, so it gets two blanks and stays in line with "#1".
std::string pad_left(std::string_view text, std::size_t width) {
  std::string out;
  for (std::size_t n = util::utf8_length(text); n < width; ++n) out += ' ';
  return out + std::string(text);
}

// Names a question in the stability list. Two results with the same entry and question share one
// label.
std::string label(const RetrievalResult& result) { return result.entry_id + " | " + result.query; }

// Needs at least one pass, since it dereferences the smallest and largest rate and reads the first
// report. Results are compared by position, which works because run puts the same entries through
// every pass in the same order.
RetrievalStability stability_of(const std::vector<RetrievalReport>& passes) {
  RetrievalStability s;
  s.passes = passes.size();
  for (const RetrievalReport& p : passes) s.rates.push_back(p.above_floor_rate);
  s.worst_rate = *std::ranges::min_element(s.rates);
  s.best_rate = *std::ranges::max_element(s.rates);
  const std::vector<RetrievalResult>& first = passes.front().results;
  for (std::size_t k = 0; k < first.size(); ++k) {
    // A question flips when some pass disagrees with the first on above_floor, or has no result at
    // that position. A changed rank or score alone does not count, and a question that misses the
    // floor in every pass is stable.
    const bool flipped = std::ranges::any_of(passes, [&](const RetrievalReport& p) {
      return k >= p.results.size() || p.results[k].above_floor != first[k].above_floor;
    });
    if (flipped) s.unstable.push_back(label(first[k]));
  }
  // unique removes only neighbouring duplicates, so the labels must be sorted first.
  std::ranges::sort(s.unstable);
  s.unstable.erase(std::unique(s.unstable.begin(), s.unstable.end()), s.unstable.end());
  // Judged on the questions and not on the rates: two passes that each miss a different question
  // have equal rates but are not reproducible.
  s.reproducible = s.unstable.empty();
  return s;
}

std::string_view mark(const RetrievalResult& r) {
  if (!r.rank) return "\u2717";
  if (!r.above_floor) return "\u25bd";
  return *r.rank == 1 ? "\u2713" : "~";
}

double percent(double rate) { return rate * 100.0; }

}  // namespace

Result<RetrievalReport> run(const GoldenFile& golden, std::size_t top_k, std::size_t passes,
                            const Searcher& search, std::chrono::milliseconds retry_wait) {
  // load_golden always sets the floor; the 0.0 applies only to a GoldenFile built in code without
  // one.
  const GradeSettings settings{golden.floor.value_or(0.0), golden.pass_bar, golden.lenient};
  const std::size_t count = std::max<std::size_t>(passes, 1);
  std::vector<RetrievalReport> reports;
  reports.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto report = run_entries(golden.entries, settings, top_k, search, retry_wait);
    // One failed pass ends the whole run, and the reports of earlier passes are dropped.
    if (!report) return fail(std::move(report).error());
    reports.push_back(*std::move(report));
  }
  // A single pass keeps the verdict run_entries gave it and carries no stability.
  if (count == 1) return std::move(reports.front());

  // Must come before the worst report is moved out below, because it reads the results of every
  // pass.
  RetrievalStability stability = stability_of(reports);
  // min_element keeps the earliest of equal rates.
  auto worst = std::ranges::min_element(reports, {}, &RetrievalReport::above_floor_rate);
  RetrievalReport out = std::move(*worst);
  // Rates 0.95 and 0.90 against a bar of 0.9 pass, since equal is enough; 0.95 and 0.85 fail
  // although one pass was above the bar.
  out.pass = stability.worst_rate >= out.pass_bar;
  out.stability = std::move(stability);
  return out;
}

nlohmann::json report_json(const RetrievalReport& report) {
  nlohmann::json results = nlohmann::json::array();
  for (const RetrievalResult& r : report.results) {
    // Both arms of each conditional are wrapped in json because a number and null have no common
    // type otherwise.
    nlohmann::json row{{"above_floor", r.above_floor},
                       {"entry_id", r.entry_id},
                       {"query", r.query},
                       {"rank", r.rank ? nlohmann::json(*r.rank) : nlohmann::json(nullptr)},
                       {"score", r.score ? nlohmann::json(*r.score) : nlohmann::json(nullptr)}};
    if (r.error) row["error"] = *r.error;
    results.push_back(std::move(row));
  }
  nlohmann::json out{{"above_floor_rate", report.above_floor_rate},
                     {"errors", report.errors},
                     {"floor", report.floor},
                     {"mrr", report.mrr},
                     {"pass", report.pass},
                     {"pass_bar", report.pass_bar},
                     {"recall_at_1", report.recall_at_1},
                     {"recall_at_5", report.recall_at_5},
                     {"results", std::move(results)},
                     {"total_queries", report.total_queries}};
  if (const auto& s = report.stability)
    out["stability"] = nlohmann::json{{"best_rate", s->best_rate},     {"passes", s->passes},
                                      {"rates", s->rates},             {"reproducible", s->reproducible},
                                      {"unstable", s->unstable},       {"worst_rate", s->worst_rate}};
  return out;
}

// The number of facts is passed in because the report lists questions: an entry without questions
// leaves no trace in it.
std::string report_text(const RetrievalReport& report, std::size_t entry_count) {
  std::string out = fmt::format("retrieval bench \u2014 {} queries across {} facts (floor {:.2f})\n",
                                report.total_queries, entry_count, report.floor);
  out += fmt::format(
      "  recall@1 {:.0f}%   recall@5 {:.0f}%   MRR {:.3f}   above-floor {:.0f}% (bar {:.0f}%) \u2192 {}\n",
      percent(report.recall_at_1), percent(report.recall_at_5), report.mrr, percent(report.above_floor_rate),
      percent(report.pass_bar), report.pass ? "PASS" : "FAIL");
  if (const auto& s = report.stability) {
    if (s->reproducible) {
      // One figure is enough here: when no verdict changed between passes, the worst and best
      // rates are the same.
      out += fmt::format("  reproducible across {} passes (all {:.0f}%)\n", s->passes, percent(s->worst_rate));
    } else {
      out += fmt::format(
          "  ! NOT reproducible \u2014 {} passes ranged {:.0f}%\u2013{:.0f}%; the verdict above is the WORST "
          "pass.\n",
          s->passes, percent(s->worst_rate), percent(s->best_rate));
      out += fmt::format(
          "    {} quer{} changed verdict between identical runs, so any single reading of this bench is one "
          "draw:\n",
          s->unstable.size(), s->unstable.size() == 1 ? "y" : "ies");
      for (const std::string& l : s->unstable) out += "      ~ " + l + "\n";
    }
  }
  // Error texts are not printed in these lines; only report_json carries them.
  for (const RetrievalResult& r : report.results) {
    const std::string rank = r.rank ? fmt::format("#{}", *r.rank) : std::string("\u2014");
    // Five blanks take the place of a score such as 0.500, so the question starts in the same
    // column.
    const std::string score = r.score ? fmt::format("{:.3f}", *r.score) : std::string(5, ' ');
    out += fmt::format("  {} [{}] {} {}  {}\n", mark(r), pad_right(r.entry_id, kIdColumns),
                       pad_left(rank, kRankColumns), score, r.query);
  }
  return out;
}

Searcher daemon_searcher(const std::filesystem::path& memory_db, std::optional<std::string> scope) {
  // The path and scope are captured by value, so the returned function can outlive the arguments
  // it was made from.
  return [memory_db, scope = std::move(scope)](std::string_view query,
                                               std::size_t k) -> Result<std::vector<GradedHit>> {
    daemon_search::SearchRequest request;
    request.query = std::string(query);
    request.limit = k;
    request.memory_db = memory_db;
    auto rows = daemon_search::search_via_daemon(request);
    // A failed search is passed on as an error and not as an empty list, so the grading can tell
    // it from a search that found nothing.
    if (!rows) return fail(std::move(rows).error());
    // Parentheses, not braces: with braces the json type may take the value as a list of one
    // element and wrap it in another array.
    const nlohmann::json list(std::move(*rows));
    std::vector<GradedHit> hits;
    // The limit was applied before this filter, so a scope can leave fewer than k hits: with k =
    // 10 and three of them in scope, three come back.
    for (auto& hit : scoped_hits(list, scope ? std::optional<std::string_view>(*scope) : std::nullopt))
      hits.push_back({std::move(hit.text), hit.score});
    return hits;
  };
}

}  // namespace orv::retrieval_bench
