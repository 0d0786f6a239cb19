// The `mem inject-bench` front; see inject_bench.h.
#include "cli/mem/inject_bench.h"

#include <fmt/format.h>

#include "cli/mem/frozen_copy.h"
#include "daemon_search/search_via_daemon.h"
#include "inject_select/inject_config.h"
#include "memory_bench/inject_bench.h"
#include "memory_bench/inject_golden.h"
#include "project/paths.h"
#include "prompt_select/select_prompt.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

namespace fs = std::filesystem;

// Widths and cuts are in characters, not bytes, so accented prompts still line up.
constexpr std::size_t kPromptColumns = 32;
constexpr std::size_t kInjectedChars = 60;
constexpr std::size_t kNoisyChars = 50;

// `text` padded with blanks to `width` characters (not bytes).
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  for (std::size_t n = util::utf8_length(text); n < width; ++n) out += ' ';
  return out;
}

std::string quoted_cut(std::string_view text, std::size_t chars) {
  return "\u201c" + util::first_chars(text, chars) + "\u201d";
}

std::string case_line(std::string_view mark, std::string_view q, std::string_view tail) {
  return fmt::format("    {} {} {}\n", mark, padded(q, kPromptColumns), tail);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // The separator depends on whether `out` is still empty, so "IBAN" and "pin" give "IBAN, pin"
  // with no comma at either end.
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string inject_bench_text(const memory_bench::InjectBenchReport& report, double floor, double gap) {
  std::string out = fmt::format("inject-bench (floor {:.2f}, gap {:.2f}) \u2192 {}\n", floor, gap,
                                report.pass ? "PASS" : "FAIL");
  // The rates and the bar are fractions, scaled here to whole percents: 0.9 prints as 90%.
  out += fmt::format("  recall {:.0f}% (bar {:.0f}%)   silent {:.0f}%   leaks {}\n", report.recall_rate * 100,
                     report.recall_bar * 100, report.silence_rate * 100, report.leak_count);
  out += "  must_inject:\n";
  for (const auto& c : report.recall)
    out += case_line(c.passed ? "\u2713" : "\u2717", c.q, quoted_cut(c.injected, kInjectedChars));
  out += "  must_be_silent:\n";
  // A silent case passes an empty tail, so its line ends in the prompt's padding. Only a noisy
  // case shows what was injected.
  for (const auto& c : report.silent)
    out += case_line(c.silent ? "\u2713" : "\u2717", c.q, c.silent ? "" : quoted_cut(c.injected, kNoisyChars));
  // The two sections above print their heading even without cases; this one disappears completely.
  if (!report.leak.empty()) {
    out += "  must_not_leak:\n";
    for (const auto& c : report.leak)
      out += case_line(c.clean ? "\u2713" : "\U0001F534", c.q, c.clean ? "" : "LEAKED " + joined(c.leaked));
  }
  return out;
}

Result<InjectBenchOutput> inject_bench(const InjectBenchOptions& options, const fs::path& root,
                                       const fs::path& memory_db) {
  const fs::path golden_path = project::default_inject_golden_path(options.golden, root);
  // Seeding returns before the golden file is loaded or a database is opened, so the json, db and
  // scope options have no effect on it.
  if (options.init) {
    auto written = memory_bench::inject_golden_template(golden_path);
    if (!written) return fail(written.error());
    const std::string shown = util::path_text(golden_path);
    // False is not a failure: the file was already there, and the command still passes.
    if (!*written) return InjectBenchOutput{"inject golden already exists (not touched): " + shown + "\n"};
    return InjectBenchOutput{"seeded inject golden: " + shown +
                             "\ncurate must_inject / must_be_silent / must_not_leak, then run `mem inject-bench`.\n"};
  }

  // Loaded before the process-wide slots are touched, so a golden file that does not load leaves
  // them unset.
  auto golden = memory_bench::load_inject_golden(golden_path);
  if (!golden) return fail(golden.error());

  // `searched` has to follow the pinned copy, so that the bench is given the path of the same
  // database the search uses.
  fs::path searched = memory_db;
  if (options.db) {
    auto frozen = open_frozen_copy(*options.db);
    if (!frozen) return fail(frozen.error());
    daemon_search::pin_search_db(*std::move(frozen));
    searched = *options.db;
  }
  // The corpus and the scope must both be in place before run_inject_bench, which receives neither
  // the options nor the scope as an argument.
  if (options.scope) prompt_select::set_inject_scope_prefix(*options.scope);

  const memory_bench::InjectBenchReport report = memory_bench::run_inject_bench(*golden, searched);
  const inject_select::InjectConfig& policy = inject_select::inject_config();
  // A bench that misses its bar is still a successful Result; the verdict travels in `pass`.
  // Errors are kept for runs that could not take place.
  return InjectBenchOutput{options.json ? memory_bench::inject_report_json(report).dump(2) + "\n"
                                        : inject_bench_text(report, policy.floor, policy.gap),
                           report.pass};
}

}  // namespace orv::cli::mem
