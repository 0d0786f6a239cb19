// One self-test draw and the regression-set upkeep; see draws.h.
#include "selftest/draws.h"

#include <chrono>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "memory/keygen_prompts.h"
#include "selftest/facts.h"
#include "selftest/regressions.h"
#include "user_time/time_text.h"
#include "util/text.h"

namespace orv::mem_health {
namespace {

// Fills the pass bar that the grading settings ask for. track_regressions reads only above_floor
// of each question from the retest and not its overall verdict.
constexpr double kRetestPassBar = 1.0;

// The answer shape described at the end is what draw_cases hands to parse_key_questions, so the
// wording and that reader have to change together.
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

}  // namespace

std::string_view question_writer_prompt() { return kQuestionWriter; }

std::string today_utc() {
  // The first ten characters of the time text are its date, YYYY-MM-DD.
  return user_time::rfc3339_utc_text(std::chrono::system_clock::now()).substr(0, 10);
}

// Samples facts, has the model write questions for them and turns the usable ones into cases. A
// failure to read the database fails the call, while a failure of the model is reported inside the
// Draw.
Result<Draw> draw_cases(const std::filesystem::path& memory_db, const config::memory_config::MemoryConfig& config,
                        std::size_t limit, std::size_t per_case, std::set<std::string>* seen) {
  auto sampled = sample_facts(memory_db, limit);
  if (!sampled) return fail(sampled.error());
  std::vector<std::pair<std::string, std::string>> facts;
  // With `seen` given, a fact is kept only the first time its id turns up across draws. The id is
  // marked at once, so it stays used even if the model then fails or skips the fact.
  for (auto& fact : *sampled)
    if (!seen || seen->insert(fact.first).second) facts.push_back(std::move(fact));

  Draw out;
  // With no new facts the model is not called and the Draw stays empty.
  if (facts.empty()) return out;
  out.facts = facts.size();

  // Built in the order of `facts`, because the index of each parsed answer is used to look up its
  // fact there.
  std::vector<memory::keygen::FactItem> items;
  for (const auto& [id, text] : facts) items.push_back({id, text});
  auto answer = llm::llm_complete(config, memory::keygen::build_questions_prompt(items), kQuestionWriter);
  if (!answer) {
    // out.facts is already set, so a caller can tell this from a draw that had no facts.
    out.generation_error = std::move(answer).error();
    return out;
  }
  // The answer is made valid UTF-8 before its characters are counted, as a model's text may hold
  // broken bytes.
  out.answer_chars = util::utf8_length(util::to_valid_utf8(*answer));
  const auto entries = memory::keygen::parse_key_questions(*answer, facts.size());
  out.parsed = !entries.empty();

  std::vector<std::string> ids;
  for (const auto& fact : facts) ids.push_back(fact.first);
  auto keys = sample_chunk_keys(memory_db, ids);
  if (!keys) return fail(keys.error());

  // Used for a fact without stored keys; its questions are then checked against an empty list.
  static const std::vector<std::string> kNoKeys;
  for (const auto& entry : entries) {
    // The index comes from the model's answer, so it is checked before it is used on `facts`.
    if (entry.index >= facts.size()) continue;
    const auto& [id, text] = facts[entry.index];
    const auto stored = keys->find(id);
    auto kept = drop_circular_questions(entry.questions, stored == keys->end() ? kNoKeys : stored->second);
    out.circular += kept.circular;
    if (kept.kept.empty()) continue;
    // The cut comes after the circular questions are dropped, so they do not use up places: of
    // three questions with one circular and per_case 2, both others stay.
    if (kept.kept.size() > per_case) kept.kept.resize(per_case);
    out.cases.push_back({id, {fact_headline(text)}, std::move(kept.kept), std::nullopt});
  }
  return out;
}

// Retests the stored regressions, adds the new misses and writes the list back. The retest must
// come before the merge, because its results are matched to the list by position.
Result<RegressionTally> track_regressions(const std::filesystem::path& file,
                                          const retrieval_bench::RetrievalReport& graded,
                                          std::span<const records::GoldenEntry> asked, double floor,
                                          std::size_t k, const retrieval_bench::Searcher& search,
                                          std::string_view today, std::size_t cap) {
  RegressionTally tally;
  tally.list = read_regressions(file);
  if (!tally.list.empty()) {
    std::vector<records::GoldenEntry> retest;
    // Each regression becomes an entry with exactly one question, so result i belongs to list item
    // i.
    for (const Regression& r : tally.list) retest.push_back({r.id, r.expect, {r.query}, std::nullopt});
    auto again = retrieval_bench::run_entries(retest, {floor, kRetestPassBar, true}, k, search);
    // Returns before anything is written, so a failed retest leaves the file as it was.
    if (!again) return fail(again.error());
    for (std::size_t i = 0; i < tally.list.size(); ++i) {
      tally.list[i].recovered = again->results[i].above_floor;
      ++(tally.list[i].recovered ? tally.recovered : tally.still_failing);
    }
  }

  std::vector<SampledFact> facts;
  for (const auto& c : asked) facts.push_back({c.id, c.expect});
  std::vector<Regression> misses;
  for (const auto& result : graded.results) {
    if (result.above_floor) continue;
    // The asked cases supply the expected text for the missed id. A miss for which no entry comes
    // back is left out.
    if (auto entry = regression_entry({result.entry_id, result.query}, facts, today))
      misses.push_back(std::move(*entry));
  }
  tally.newly_tracked = merge_regressions(tally.list, misses, cap);
  // Counted after the merge, so it includes the new misses and respects whatever the cap left.
  tally.tracked = tally.list.size();
  // The outcome of the write goes into the tally, so the figures still reach the caller when
  // saving fails.
  tally.saved = write_regressions(file, tally.list);
  return tally;
}

}  // namespace orv::mem_health
