// The memory self-test run and the daemon's step around it; see selftest.h.
#include "selftest/selftest.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

#include "config/memory_config.h"
#include "db/database.h"
#include "llm/llm_complete.h"
#include "mem_health/regression.h"
#include "memory/embeddings.h"
#include "memory/janitorial.h"
#include "memory/keygen_prompts.h"
#include "memory/keygen_regen.h"
#include "memory/stderr_line.h"
#include "memory_bench/grade.h"
#include "selftest/facts.h"
#include "selftest/history.h"
#include "selftest/regressions.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::mem_health {
namespace {

using std::chrono::system_clock;

constexpr std::size_t kBatchFacts = 20;
constexpr std::size_t kBatches = 2;
constexpr std::size_t kQuestionsPerCase = 2;
constexpr std::size_t kResultsPerQuestion = 5;
constexpr std::size_t kRegressionCap = 200;
constexpr double kSuitePassBar = 0.9;
constexpr double kRetestPassBar = 1.0;
constexpr std::string_view kStampKey = "selftest_last_run_at";

constexpr std::string_view kQuestionWriter =
    "You are testing whether a personal-memory assistant can find stored facts when the person "
    "asks for them naturally, weeks later, after forgetting how the fact was worded. For each "
    "numbered fact below, write up to 3 short questions (under 14 words each) that only that "
    "fact answers. Each question must be a complete, conversational question a person would "
    "really ask, never a string of keywords. Each question must name the fact's distinctive "
    "subject: the feature, component, tool, person or number it is about. Approach the fact "
    "from a different angle than a rephrasing of its words: ask from the situation in which "
    "the person would need it, and use everyday synonyms instead of the fact's own terms. Skip "
    "facts that are generic status notes, dated progress updates or too vague to ask about, by "
    "leaving them out of the answer. Answer with JSON only: no prose and no code fences. The "
    "answer is an array with one object per fact you kept, each with the keys \"fact\" (the "
    "fact's number as given) and \"questions\" (a list of question texts).";

void say(std::string_view line) { memory::write_stderr_line(line); }

// Clears the janitorial flag on every way out of the run.
struct BusyFlag {
  bool held = false;
  BusyFlag() {
    bool expected = false;
    held = memory::janitorial::JANITORIAL_BUSY.compare_exchange_strong(expected, true);
  }
  ~BusyFlag() {
    if (held) memory::janitorial::JANITORIAL_BUSY.store(false);
  }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
};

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

Result<Sampled> sample_cases(const std::filesystem::path& memory_db,
                             const config::memory_config::MemoryConfig& config) {
  Sampled out;
  std::set<std::string> seen;
  for (std::size_t batch = 0; batch < kBatches; ++batch) {
    const bool first = batch == 0;
    auto sampled = sample_facts(memory_db, kBatchFacts);
    if (!sampled) return fail(sampled.error());
    std::vector<std::pair<std::string, std::string>> facts;
    for (auto& fact : *sampled)
      if (seen.insert(fact.first).second) facts.push_back(std::move(fact));
    if (facts.empty()) {
      if (first) out.empty_vault = true;
      break;
    }

    std::vector<memory::keygen::FactItem> items;
    for (const auto& [id, text] : facts) items.push_back({id, text});
    auto answer = llm::llm_complete(config, memory::keygen::build_questions_prompt(items),
                                    kQuestionWriter);
    if (!answer) {
      if (first) return fail(answer.error().context("health question generation failed"));
      break;
    }
    const auto entries = memory::keygen::parse_key_questions(*answer, facts.size());
    if (entries.empty() && first) return fail("health: no parseable questions from the LLM");

    std::vector<std::string> ids;
    for (const auto& fact : facts) ids.push_back(fact.first);
    auto keys = sample_chunk_keys(memory_db, ids);
    if (!keys) return fail(keys.error());

    for (const auto& entry : entries) {
      if (entry.index >= facts.size()) continue;
      const auto& [id, text] = facts[entry.index];
      const auto stored = keys->find(id);
      static const std::vector<std::string> kNoKeys;
      auto kept = drop_circular_questions(entry.questions,
                                          stored == keys->end() ? kNoKeys : stored->second);
      if (kept.kept.empty()) continue;
      if (kept.kept.size() > kQuestionsPerCase) kept.kept.resize(kQuestionsPerCase);
      out.cases.push_back({id, {fact_headline(text)}, std::move(kept.kept), std::nullopt});
    }
    out.facts += facts.size();
  }
  return out;
}

std::string today_utc() { return user_time::rfc3339_utc_text(system_clock::now()).substr(0, 10); }

}  // namespace

std::size_t key_regen_budget(std::optional<std::string_view> setting) {
  const auto n = util::parse_u64(setting);
  if (!n) return 8;
  return *n > 5 ? static_cast<std::size_t>(*n - 4) : 1;
}

double selftest_cosine_floor(std::optional<std::string_view> setting, std::string_view model_id) {
  if (setting) {
    double value = 0;
    const char* end = setting->data() + setting->size();
    const auto [at, ec] = std::from_chars(setting->data(), end, value);
    if (ec == std::errc() && at == end && std::isfinite(value)) return value;
  }
  return model_id == "all-MiniLM-L6-v2" ? 0.3 : 0.4;
}

Result<SelftestOutcome> run_selftest(db::Database& memory, const std::filesystem::path& memory_db,
                                     const std::filesystem::path& project_root,
                                     const config::memory_config::MemoryConfig& config) {
  const BusyFlag busy;
  if (!busy.held) return fail("janitorial busy — skip selftest");

  const std::filesystem::path misses_file = regressions_path(project_root);
  const auto budget_setting = env::get("ORV_SELFTEST_MAX_LLM_CALLS");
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

  const auto floor_setting = env::get("ORV_MEMORY_COSINE_FLOOR");
  const double floor = selftest_cosine_floor(
      floor_setting ? std::optional<std::string_view>(*floor_setting) : std::nullopt,
      memory::embeddings::active_model_id());

  auto graded = retrieval_bench::run_entries(sampled->cases, {floor, kSuitePassBar, true},
                                             kResultsPerQuestion, **reader);
  if (!graded) return fail(graded.error());

  SelftestOutcome out;
  out.facts = sampled->facts;
  out.pass_rate = graded->above_floor_rate;
  out.questions = graded->total_queries;

  std::vector<Regression> stored = read_regressions(misses_file);
  if (!stored.empty()) {
    std::vector<records::GoldenEntry> retest;
    for (std::size_t i = 0; i < stored.size(); ++i)
      retest.push_back({fmt::format("reg-{}", i), stored[i].expect, {stored[i].query}, std::nullopt});
    auto again = retrieval_bench::run_entries(retest, {floor, kRetestPassBar, true},
                                              kResultsPerQuestion, **reader);
    if (!again) return fail(again.error());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      stored[i].recovered = again->results[i].above_floor;
      ++(stored[i].recovered ? out.recovered : out.still_failing);
    }
  }

  std::vector<SampledFact> asked;
  for (const auto& c : sampled->cases) asked.push_back({c.id, c.expect});
  const std::string today = today_utc();
  std::vector<Regression> misses;
  for (const auto& result : graded->results) {
    if (result.above_floor) continue;
    if (auto entry = regression_entry({result.entry_id, result.query}, asked, today))
      misses.push_back(std::move(*entry));
  }
  out.added = merge_regressions(stored, misses, kRegressionCap);
  (void)write_regressions(misses_file, stored);

  const double pct = std::round(out.pass_rate * 100.0);
  (void)record_history(memory_db, pct, out.questions, out.recovered, out.still_failing);
  say(fmt::format("[selftest] health {:.0f}% ({} q, {} recovered, {} still failing)",
                  out.pass_rate * 100.0, out.questions, out.recovered, out.still_failing));
  return out;
}

void selftest_task(const SelftestContext& context,
                   const std::function<system_clock::time_point()>& now) {
  const std::filesystem::path core = context.project_root / "orv-core.db";
  if (const auto stamp = memory::janitorial::get_metadata(core, kStampKey)) {
    if (const auto at = user_time::read_rfc3339(*stamp)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - *at).count();
      const auto interval = static_cast<std::int64_t>(context.interval_hours) * 3600;
      if (elapsed >= 0 && elapsed < interval) {
        say(fmt::format("[selftest] skip: last run {}h ago (< {}h interval)", elapsed / 3600,
                        context.interval_hours));
        return;
      }
    }
  }
  auto run = run_selftest(context.memory, context.memory_db, context.project_root, context.config);
  if (!run) {
    say(fmt::format("[selftest] non-fatal: {}", run.error().chain()));
    return;
  }
  memory::janitorial::set_metadata(core, kStampKey, user_time::rfc3339_utc_text(now()));
}

}  // namespace orv::mem_health
