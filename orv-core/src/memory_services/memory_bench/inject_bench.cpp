// Grading the inject golden file's cases; see inject_bench.h.
#include "memory_bench/inject_bench.h"

#include <algorithm>

#include "memory_bench/grade.h"
#include "prompt_select/select_prompt.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_bench {

// Turns each golden case into a graded result: its question goes through a selection callback, the
// returned texts are joined into one string, and that string goes to one of three graders. The
// graders keep no state between calls. Rates, leak count and verdict are derived from the result
// vectors, so they are computed once the last case is graded. A second entry point binds the
// callback to a memory database path, and the JSON writer copies a finished report without
// regrading it.
std::string injection_text(std::span<const std::string> texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += "; ";
    out += texts[i];
  }
  return out;
}

// The retrieval bench's expectation rule is the same one.
bool contains_all_expected(std::string_view text, std::span<const std::string> expect) {
  return retrieval_bench::contains_expected(text, expect);
}

InjectCaseResult grade_must_inject(const records::MustInject& entry, std::string injected) {
  // Graded before the return moves `injected` away, since a moved-from string has unspecified
  // contents.
  const bool passed = contains_all_expected(injected, entry.expect);
  return {.q = entry.q, .passed = passed, .injected = std::move(injected)};
}

SilentCaseResult grade_must_be_silent(const records::SilentEntry& entry, std::string injected) {
  const bool silent = injected.empty();
  return {.q = entry.q, .silent = silent, .injected = std::move(injected)};
}

LeakCaseResult grade_must_not_leak(const records::MustNotLeak& entry, std::string injected) {
  const std::string lowered = util::to_lower(injected);
  std::vector<std::string> leaked;
  // Both sides are lowered for the search, but the original fragment is stored, so the report
  // shows it in the golden file's spelling and order.
  for (const std::string& fragment : entry.forbid)
    if (lowered.find(util::to_lower(fragment)) != std::string::npos) leaked.push_back(fragment);
  const bool clean = leaked.empty();
  return {.q = entry.q, .clean = clean, .leaked = std::move(leaked), .injected = std::move(injected)};
}

InjectBenchReport run_inject_bench(const records::InjectGolden& golden, const PromptSelection& select) {
  // The vector from `select` is a temporary that lives until the full expression ends, so the span
  // over it stays valid while the texts are joined.
  auto injected = [&](const std::string& q) { return injection_text(select(q)); };
  InjectBenchReport report;
  report.recall_bar = golden.recall_bar;
  for (const auto& entry : golden.must_inject) report.recall.push_back(grade_must_inject(entry, injected(entry.q)));
  for (const auto& entry : golden.must_be_silent)
    report.silent.push_back(grade_must_be_silent(entry, injected(entry.q)));
  for (const auto& entry : golden.must_not_leak) report.leak.push_back(grade_must_not_leak(entry, injected(entry.q)));

  // The zero check avoids 0/0, a NaN that would fail every >= test in the verdict. Four hits of
  // five give 0.8.
  auto share = [](std::size_t hits, std::size_t total) {
    return total == 0 ? 1.0 : static_cast<double>(hits) / static_cast<double>(total);
  };
  const auto passed = std::ranges::count_if(report.recall, &InjectCaseResult::passed);
  const auto silent = std::ranges::count_if(report.silent, &SilentCaseResult::silent);
  const auto clean = std::ranges::count_if(report.leak, &LeakCaseResult::clean);
  report.recall_rate = share(static_cast<std::size_t>(passed), report.recall.size());
  report.silence_rate = share(static_cast<std::size_t>(silent), report.silent.size());
  // Counts leaking cases, not fragments: one case with three forbidden fragments adds 1.
  report.leak_count = report.leak.size() - static_cast<std::size_t>(clean);
  // Equal counts divide to exactly 1.0, so the silence test needs no tolerance; one noisy case of
  // two gives 0.5 and fails.
  report.pass = report.recall_rate >= report.recall_bar && report.leak_count == 0 && report.silence_rate >= 1.0;
  return report;
}

InjectBenchReport run_inject_bench(const records::InjectGolden& golden, const std::filesystem::path& memory_db) {
  // Capturing `memory_db` by reference is enough because the callback is used only during this
  // call.
  return run_inject_bench(golden, [&](std::string_view prompt) {
    return prompt_select::select_prompt_memories(memory_db, prompt, nullptr);
  });
}

nlohmann::ordered_json inject_report_json(const InjectBenchReport& report) {
  using nlohmann::ordered_json;
  ordered_json recall = ordered_json::array();
  for (const auto& c : report.recall)
    recall.push_back(ordered_json{{"q", c.q}, {"passed", c.passed}, {"injected", c.injected}});
  ordered_json silent = ordered_json::array();
  for (const auto& c : report.silent)
    silent.push_back(ordered_json{{"q", c.q}, {"silent", c.silent}, {"injected", c.injected}});
  ordered_json leak = ordered_json::array();
  for (const auto& c : report.leak)
    leak.push_back(ordered_json{{"q", c.q}, {"clean", c.clean}, {"leaked", c.leaked}, {"injected", c.injected}});
  ordered_json out = ordered_json::object();
  // ordered_json keeps insertion order, so the order of these assignments is the key order of the
  // output.
  out["recall"] = std::move(recall);
  out["silent"] = std::move(silent);
  out["leak"] = std::move(leak);
  out["recall_rate"] = report.recall_rate;
  out["silence_rate"] = report.silence_rate;
  out["leak_count"] = report.leak_count;
  out["recall_bar"] = report.recall_bar;
  out["pass"] = report.pass;
  return out;
}

}  // namespace orv::memory_bench
