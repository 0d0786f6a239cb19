// The inject bench: every case of the inject golden file run through the
// prompt-memory selection the prompt hooks use, grading what would be
// injected: the facts that must arrive, the prompts that must stay silent,
// the fragments that must never travel.
//
// Sequential, on the caller's thread: one selection per case, in the order
// must_inject, must_be_silent, must_not_leak. The grading is pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/bench_records.h"

namespace orv::memory_bench {

struct InjectCaseResult {
  std::string q;
  bool passed = false;   // every "expect" entry was found
  std::string injected;  // the selected texts joined by "; "
  friend bool operator==(const InjectCaseResult&, const InjectCaseResult&) = default;
};

struct SilentCaseResult {
  std::string q;
  bool silent = false;  // the injection is empty
  std::string injected;
  friend bool operator==(const SilentCaseResult&, const SilentCaseResult&) = default;
};

struct LeakCaseResult {
  std::string q;
  bool clean = false;
  std::vector<std::string> leaked;  // the forbidden fragments found, as the file writes them
  std::string injected;
  friend bool operator==(const LeakCaseResult&, const LeakCaseResult&) = default;
};

// The cases in golden-file order. A rate is 1.0 for an empty list; `pass`
// is recall_rate >= recall_bar with no leak and every silent case silent.
struct InjectBenchReport {
  std::vector<InjectCaseResult> recall;
  std::vector<SilentCaseResult> silent;
  std::vector<LeakCaseResult> leak;
  double recall_rate = 1.0;
  double silence_rate = 1.0;
  std::uint64_t leak_count = 0;
  double recall_bar = 0.0;
  bool pass = false;
};

// The memory texts a prompt would have injected, in injection order.
using PromptSelection = std::function<std::vector<std::string>(std::string_view prompt)>;

// The texts joined by "; " (one empty text gives the empty injection).
std::string injection_text(std::span<const std::string> texts);

// True when every entry of `expect` has a "|"-separated alternative that,
// trimmed, is not empty and occurs in `text`, letter case ignored; true for
// no entries.
bool contains_all_expected(std::string_view text, std::span<const std::string> expect);

InjectCaseResult grade_must_inject(const records::MustInject& entry, std::string injected);
SilentCaseResult grade_must_be_silent(const records::SilentEntry& entry, std::string injected);
// A fragment is sought as written (lower-cased, never trimmed or split), so
// an empty one is always found.
LeakCaseResult grade_must_not_leak(const records::MustNotLeak& entry, std::string injected);

// Runs every case through `select` and grades it. Never fails.
InjectBenchReport run_inject_bench(const records::InjectGolden& golden, const PromptSelection& select);

// The same through the live selection (prompt_select::select_prompt_memories)
// over `memory_db`, with the process's inject policy, search and scope.
InjectBenchReport run_inject_bench(const records::InjectGolden& golden, const std::filesystem::path& memory_db);

// The report as one JSON object, keys in the order of the records above.
nlohmann::ordered_json inject_report_json(const InjectBenchReport& report);

}  // namespace orv::memory_bench
