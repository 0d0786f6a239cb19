// The `mem health` front; see health.h.
#include "cli/mem/health.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "config/memory_config.h"
#include "db/database.h"
#include "memory/embeddings.h"
#include "retrieval_bench/golden.h"
#include "retrieval_bench/run.h"
#include "selftest/draws.h"
#include "selftest/regressions.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Scores a vault by asking the daemon's search questions written about randomly drawn facts and
// counting how many find their memory above the cosine floor. The draws are merged into one case
// list, which becomes an in-memory golden file for the grading run; the graded report then updates
// the regression set and is rendered as text or JSON. A wrapper around the searcher notes each
// question's top hit as it passes, so the text report can show what a missed question found
// instead. A missing provider and an empty vault are answered with a message, not an error.
constexpr std::size_t kMaxFacts = 100;
constexpr std::size_t kMaxRuns = 5;
constexpr double kPassBar = 0.9;
constexpr std::size_t kRegressionCap = 200;
constexpr std::size_t kHardestShown = 8;
constexpr std::size_t kStillFailingShown = 5;
constexpr std::size_t kBestResultChars = 80;

void warn(std::string_view line) {
  // Written by length, because a string_view need not end in a null character.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

// The first hit of each question's search, one line, for the misses.
class BestResults {
 public:
  // The returned searcher keeps a pointer to this object, so the object must outlive it and must
  // not be moved. Hits and errors pass through unchanged; a repeated query replaces its stored
  // line unless it fails or finds nothing.
  retrieval_bench::Searcher wrap(retrieval_bench::Searcher search) {
    return [this, search = std::move(search)](std::string_view query,
                                              std::size_t k) -> Result<std::vector<retrieval_bench::GradedHit>> {
      auto hits = search(query, k);
      if (hits && !hits->empty()) {
        // A copy, so the newlines turned into spaces here do not reach the grader.
        std::string text = (*hits)[0].text;
        std::ranges::replace(text, '\n', ' ');
        best_[std::string(query)] = util::first_chars(util::to_valid_utf8(text), kBestResultChars);
      }
      return hits;
    };
  }
  std::string of(const std::string& query) const {
    const auto it = best_.find(query);
    return it == best_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> best_;
};

struct Sampled {
  std::vector<records::GoldenEntry> cases;
  std::size_t facts = 0;
  std::size_t circular = 0;
  std::size_t draws = 0;
  bool empty_vault = false;
};

// The first draw decides whether there is anything to report: a generation error there ends the
// run, while in a later draw it only stops the loop and keeps what was collected. With runs = 2
// and a generation error in the second draw, draws stays 1 and the first draw's cases are scored.
// A draw that returns an error of its own fails the run at any point.
Result<Sampled> sample(const fs::path& memory_db, const config::memory_config::MemoryConfig& config,
                       std::size_t facts, std::size_t runs) {
  Sampled out;
  for (std::size_t d = 0; d < runs; ++d) {
    auto draw = mem_health::draw_cases(memory_db, config, facts, SIZE_MAX, nullptr);
    if (!draw) return fail(draw.error());
    if (draw->facts == 0) {
      if (d == 0) out.empty_vault = true;
      break;
    }
    if (draw->generation_error) {
      if (d == 0) return fail(draw->generation_error->context("mem health: question generation failed"));
      warn(fmt::format("[mem health] draw {}/{} generation failed ({}) \u2014 scoring {} earlier draw(s)", d + 1,
                       runs, draw->generation_error->chain(), d));
      break;
    }
    // Only the first draw has to parse; a later one that did not still adds its facts and whatever
    // cases it holds, and counts as a draw.
    if (d == 0 && !draw->parsed)
      return fail(fmt::format("mem health: no parseable questions from the LLM ({} chars)", draw->answer_chars));
    for (auto& c : draw->cases) out.cases.push_back(std::move(c));
    out.facts += draw->facts;
    out.circular += draw->circular;
    ++out.draws;
  }
  return out;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

std::string text_report(const retrieval_bench::RetrievalReport& report, const Sampled& sampled,
                        const mem_health::RegressionTally& tally, const BestResults& best) {
  const auto found = static_cast<std::size_t>(
      std::ranges::count_if(report.results, &retrieval_bench::RetrievalResult::above_floor));
  // The rate is rounded to a whole percent, so 0.6667 prints as 67%.
  std::string out = fmt::format(
      "\U0001F9E0 memory health: {}% \u2014 {} of {} natural questions found their memory (floor {:.2f})\n",
      static_cast<long long>(std::round(report.above_floor_rate * 100.0)), found, report.total_queries,
      report.floor);
  out += fmt::format(
      "   sampled {} fact(s) across {} independent draw(s); {} circular question(s) dropped to keep the test "
      "honest\n",
      sampled.facts, sampled.draws, sampled.circular);
  std::size_t shown = 0;
  for (const auto& r : report.results) {
    if (r.above_floor) continue;
    // The heading appears only once a miss turns up. The post-increment below lets eight misses
    // through and stops at the ninth.
    if (shown == 0) out += "   hardest to reach:\n";
    if (shown++ == kHardestShown) break;
    out += fmt::format("   \u2717 \"{}\" \u2192 {} ({})\n", r.query, best.of(r.query),
                       r.rank ? fmt::format("rank #{}, below floor", *r.rank) : std::string("not in top results"));
  }
  out += fmt::format("   regression set: {} tracked ({} new this run) \u2014 {} recovered, {} still failing\n",
                     tally.tracked, tally.newly_tracked, tally.recovered, tally.still_failing);
  shown = 0;
  for (const auto& r : tally.list) {
    // Skipped before the counter moves, so all five lines go to entries that still fail.
    if (r.recovered) continue;
    if (shown++ == kStillFailingShown) break;
    out += fmt::format("   \u23F3 since {}: \"{}\" \u2192 {}\n", r.added, r.query, joined(r.expect));
  }
  return out;
}

}  // namespace

Result<std::string> health(const HealthOptions& options, const fs::path& root, const fs::path& memory_db) {
  auto loaded = config::memory_config::MemoryConfig::load();
  // Settings that cannot be loaded fall back to the defaults, and the provider check below judges
  // those.
  const config::memory_config::MemoryConfig config =
      loaded ? *std::move(loaded) : config::memory_config::MemoryConfig{};
  const std::string provider = config::memory_config::extractor_provider(config);
  if (provider.empty() || provider == "heuristic")
    return std::string(
        "mem health needs an LLM provider to generate test questions (retrieval itself is LLM-free).\n"
        "Configure a provider in Settings, then re-run.\n");

  // Opened as the memory commands open it, so a missing file starts with
  // its schema (an empty vault) and one that does not open ends the run.
  if (auto opened = db::Database::new_memory(util::path_text(memory_db)); !opened)
    return fail(std::move(opened).error());

  // A request for 0 becomes 1 and one for 500 facts becomes 100. At least one run is needed,
  // because the first draw is what detects an empty vault.
  const std::size_t facts = std::clamp<std::size_t>(options.facts, 1, kMaxFacts);
  const std::size_t runs = std::clamp<std::size_t>(options.runs, 1, kMaxRuns);
  auto sampled = sample(memory_db, config, facts, runs);
  if (!sampled) return fail(sampled.error());
  // Tested before the empty case list: an empty vault has no cases either and would otherwise be
  // reported as all circular.
  if (sampled->empty_vault)
    return std::string(
        "No facts in the vault yet \u2014 nothing to test. Memory health will mean something once conversations "
        "are captured.\n");
  if (sampled->cases.empty())
    return fail("mem health: every generated question was circular with the index \u2014 try a larger --facts sample");

  // Owns the text that the view below points into, so it has to live until cosine_floor returns.
  const auto setting = env::get("ORV_MEMORY_COSINE_FLOOR");
  const double floor = retrieval_bench::cosine_floor(
      setting ? std::optional<std::string_view>(*setting) : std::nullopt, memory::embeddings::active_model_id());
  retrieval_bench::GoldenFile golden{floor, kPassBar, true, std::nullopt, sampled->cases};

  // Declared before search, so it is destroyed after the wrapper that points to it.
  BestResults best;
  const retrieval_bench::Searcher search = best.wrap(retrieval_bench::daemon_searcher(memory_db, std::nullopt));
  auto report = retrieval_bench::run(golden, options.top_k, 1, search);
  if (!report) return fail(std::move(report).error());

  // Gets a searcher of its own, not the wrapped one, so regression queries cannot replace the top
  // hits kept for this run's questions. The floor and top_k are those of the run, so old and new
  // questions are held to the same bar.
  auto tally = mem_health::track_regressions(mem_health::regressions_path(root), *report, sampled->cases, floor,
                                             options.top_k, retrieval_bench::daemon_searcher(memory_db, std::nullopt),
                                             mem_health::today_utc(), kRegressionCap);
  if (!tally) return fail(std::move(tally).error());
  // A tally that could not be saved is still reported; only a failure to produce one ends the run.
  if (!tally->saved)
    warn("[mem health] could not save regression set (non-fatal): " + tally->saved.error().chain());

  if (!options.json) return text_report(*report, *sampled, *tally, best);
  json document = retrieval_bench::report_json(*report);
  document["sampling_runs"] = sampled->draws;
  document["dropped_circular_questions"] = sampled->circular;
  document["regressions"] = json{{"tracked", tally->tracked},
                                 {"recovered", tally->recovered},
                                 {"still_failing", tally->still_failing},
                                 {"newly_tracked", tally->newly_tracked}};
  // With the replace handler, invalid UTF-8 in a string is written as U+FFFD; the default strict
  // handler would throw from dump.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace orv::cli::mem
