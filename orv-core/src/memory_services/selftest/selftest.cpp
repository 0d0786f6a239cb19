// The memory self-test run and the daemon's step around it; see selftest.h.
#include "selftest/selftest.h"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "config/memory_config.h"
#include "db/database.h"
#include "mem_health/regression.h"
#include "memory/embeddings.h"
#include "memory/janitorial.h"
#include "memory/keygen_regen.h"
#include "memory/stderr_line.h"
#include "memory_bench/grade.h"
#include "retrieval_bench/golden.h"
#include "selftest/draws.h"
#include "selftest/history.h"
#include "selftest/regressions.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::mem_health {
namespace {

using std::chrono::system_clock;

// With kBatches this limits a run to 40 sampled facts, 20 in each draw.
constexpr std::size_t kBatchFacts = 20;
constexpr std::size_t kBatches = 2;
constexpr std::size_t kQuestionsPerCase = 2;
constexpr std::size_t kResultsPerQuestion = 5;
constexpr std::size_t kRegressionCap = 200;
// Needed by the grading call, but the outcome does not depend on it: run_selftest takes only the
// rate above the floor and the question count from the report.
constexpr double kSuitePassBar = 0.9;
// selftest_task both reads and writes the time of the last finished run under this key.
constexpr std::string_view kStampKey = "selftest_last_run_at";

void say(std::string_view line) { memory::write_stderr_line(line); }

// Clears the janitorial flag on every way out of the run.
struct BusyFlag {
  bool held = false;
  BusyFlag() {
    bool expected = false;
    // The exchange tests and takes the flag in one atomic step, so two jobs cannot both find it
    // free. `held` records whether this object took it; without that, a refused run would clear
    // the flag of the job that owns it.
    held = memory::janitorial::JANITORIAL_BUSY.compare_exchange_strong(expected, true);
  }
  ~BusyFlag() {
    if (held) memory::janitorial::JANITORIAL_BUSY.store(false);
  }
  // A copy would release the flag a second time, possibly after another job had taken it.
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
};

// A skip is a successful result, not an error, so selftest_task stamps it and waits a full
// interval before trying again.
SelftestOutcome skipped(std::string reason) {
  say(fmt::format("[selftest] skipped: {}", reason));
  SelftestOutcome out;
  out.skip_reason = std::move(reason);
  out.skipped = true;
  return out;
}

// Regenerates the keys of up to `budget` still-failing facts; a failure is
// reported and the run goes on.
void regenerate_keys(db::Database& memory, const config::memory_config::MemoryConfig& config,
                     const std::vector<Regression>& stored, std::size_t budget) {
  // One fact can have several failing questions. The set reduces them to one id each, so the
  // budget counts facts, and it sorts them, so the cut below keeps the first ids in that order.
  std::set<std::string> failing;
  for (const Regression& r : stored)
    if (!r.recovered) failing.insert(r.id);
  if (failing.empty()) return;
  std::vector<std::string> ids(failing.begin(), failing.end());
  if (ids.size() > budget) ids.resize(budget);
  auto counts = memory::keygen::regen_confused_keys(memory, config, ids);
  if (!counts) {
    say(fmt::format("[selftest] regen non-fatal: {}", counts.error().chain()));
  } else if (counts->keys > 0) {
    say(fmt::format("[selftest] regen: {} key(s) for {} fact(s)", counts->keys, counts->facts));
  }
}

// What sampling produced: the cases to grade and the facts read.
struct Sampled {
  std::vector<records::GoldenEntry> cases;
  std::size_t facts = 0;
  bool empty_vault = false;
};

// Two draws over distinct facts; a later draw that fails or comes back
// empty ends the sampling with what the earlier ones gave.
Result<Sampled> sample_cases(const std::filesystem::path& memory_db,
                             const config::memory_config::MemoryConfig& config) {
  Sampled out;
  // Each draw adds its facts here and avoids those already present, which keeps the second batch
  // from repeating the first.
  std::set<std::string> seen;
  for (std::size_t batch = 0; batch < kBatches; ++batch) {
    const bool first = batch == 0;
    auto draw = draw_cases(memory_db, config, kBatchFacts, kQuestionsPerCase, &seen);
    // A database error fails the run in either draw, unlike a failed LLM call, which in the second
    // draw only ends the sampling.
    if (!draw) return fail(draw.error());
    // Zero facts in the first draw means an empty vault. In the second it means the first took
    // everything: with 20 eligible facts, draw one uses all 20 and draw two finds none.
    if (draw->facts == 0) {
      if (first) out.empty_vault = true;
      break;
    }
    if (draw->generation_error) {
      if (first) return fail(draw->generation_error->context("health question generation failed"));
      break;
    }
    // Only the first draw must hold a question list. If a later one does not, its facts are still
    // added to the total below.
    if (!draw->parsed && first) return fail("health: no parseable questions from the LLM");
    for (auto& c : draw->cases) out.cases.push_back(std::move(c));
    out.facts += draw->facts;
  }
  return out;
}

}  // namespace

// An unset or unparsable setting gives 8. Otherwise four calls are set aside and at least one is
// left: 12 gives 8, 6 gives 2, and 5 or 0 gives 1. Comparing before subtracting keeps small
// unsigned values from wrapping round.
std::size_t key_regen_budget(std::optional<std::string_view> setting) {
  const auto n = util::parse_u64(setting);
  if (!n) return 8;
  return *n > 5 ? static_cast<std::size_t>(*n - 4) : 1;
}

Result<SelftestOutcome> run_selftest(db::Database& memory, const std::filesystem::path& memory_db,
                                     const std::filesystem::path& project_root,
                                     const config::memory_config::MemoryConfig& config) {
  // Must stay a named local: the flag is then held through regeneration, sampling and grading, and
  // released on every return below.
  const BusyFlag busy;
  if (!busy.held) return fail("janitorial busy — skip selftest");

  const std::filesystem::path misses_file = regressions_path(project_root);
  const auto budget_setting = env::get("ORV_SELFTEST_MAX_LLM_CALLS");
  // Comes before the questions are graded again further down, and also before the provider check,
  // so a run that ends up skipped has still attempted it.
  regenerate_keys(memory, config, read_regressions(misses_file),
                  key_regen_budget(budget_setting ? std::optional<std::string_view>(*budget_setting)
                                                  : std::nullopt));

  const std::string provider = config::memory_config::extractor_provider(config);
  if (provider.empty() || provider == "heuristic") return skipped("no LLM provider");

  auto sampled = sample_cases(memory_db, config);
  if (!sampled) return fail(sampled.error());
  if (sampled->empty_vault) return skipped("empty vault");
  if (sampled->cases.empty()) return fail("health: every generated question was circular with the index");

  std::string path_text = memory_db.string();
  if (!util::is_valid_utf8(path_text)) path_text = "memory.db";
  auto reader = db::Database::new_memory_readonly(path_text);
  if (!reader) return fail(reader.error());

  // The floor is worked out once and passed to both gradings, so new and tracked questions are
  // held to the same bar.
  const auto floor_setting = env::get("ORV_MEMORY_COSINE_FLOOR");
  const double floor = retrieval_bench::cosine_floor(
      floor_setting ? std::optional<std::string_view>(*floor_setting) : std::nullopt,
      memory::embeddings::active_model_id());

  auto graded = retrieval_bench::run_entries(sampled->cases, {floor, kSuitePassBar, true},
                                             kResultsPerQuestion, **reader);
  if (!graded) return fail(graded.error());

  SelftestOutcome out;
  out.facts = sampled->facts;
  out.pass_rate = graded->above_floor_rate;
  out.questions = graded->total_queries;

  // Has to follow the grading above and receive the same cases, because the report is read against
  // them to find the misses to add.
  auto tally = track_regressions(misses_file, *graded, sampled->cases, floor, kResultsPerQuestion,
                                 retrieval_bench::memory_searcher(**reader), today_utc(), kRegressionCap);
  if (!tally) return fail(tally.error());
  out.recovered = tally->recovered;
  out.still_failing = tally->still_failing;
  out.added = tally->newly_tracked;

  // The history gets a whole percentage: 2 of 3 questions is stored as 67. Writing the row is best
  // effort, and its result does not change the outcome returned.
  const double pct = std::round(out.pass_rate * 100.0);
  (void)record_history(memory_db, pct, out.questions, out.recovered, out.still_failing);
  say(fmt::format("[selftest] health {:.0f}% ({} q, {} recovered, {} still failing)",
                  out.pass_rate * 100.0, out.questions, out.recovered, out.still_failing));
  return out;
}

void selftest_task(const SelftestContext& context,
                   const std::function<system_clock::time_point()>& now) {
  const std::filesystem::path core = context.project_root / "orv-core.db";
  // An absent or unreadable stamp falls through to a run, so the first call on a new project is
  // not held back.
  if (const auto stamp = memory::janitorial::get_metadata(core, kStampKey)) {
    if (const auto at = user_time::read_rfc3339(*stamp)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - *at).count();
      const auto interval = static_cast<std::int64_t>(context.interval_hours) * 3600;
      // With a 24-hour interval the limit is 86400 seconds: at 86399 the run is skipped and
      // reported as 23h ago, at 86400 it goes ahead. A stamp in the future gives a negative value
      // and does not block the run.
      if (elapsed >= 0 && elapsed < interval) {
        say(fmt::format("[selftest] skip: last run {}h ago (< {}h interval)", elapsed / 3600,
                        context.interval_hours));
        return;
      }
    }
  }
  auto run = run_selftest(context.memory, context.memory_db, context.project_root, context.config);
  if (!run) {
    // Returning before the stamp is written means that a failed run, including one refused because
    // the janitorial flag was taken, is tried again at the next call.
    say(fmt::format("[selftest] non-fatal: {}", run.error().chain()));
    return;
  }
  // The clock is read again here, so the interval counts from the end of the run and not from its
  // start.
  memory::janitorial::set_metadata(core, kStampKey, user_time::rfc3339_utc_text(now()));
}

}  // namespace orv::mem_health
