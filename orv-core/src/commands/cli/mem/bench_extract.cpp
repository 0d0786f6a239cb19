// The text and JSON reports of `mem bench-extract`, and its parity run.
#include "cli/mem/bench_extract.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "memory_bench/bench_case.h"
#include "memory_bench/extract_bench.h"
#include "memory_bench/recall_bench.h"
#include "project/output.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::mem {
namespace {

using memory_bench::BenchExtractReport;
using memory_bench::ExtractionProfile;
using memory_bench::ProfileBenchReport;
using memory_bench::RecallBenchReport;

// Empty pieces are kept and left to the callers to judge: "a,,b" gives "a", "" and "b", and an
// empty value gives one empty piece. The pieces are views, so the text behind `value` must outlive
// them.
std::vector<std::string_view> comma_pieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    pieces.push_back(util::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                      : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// Model and error text may hold bytes that are not valid UTF-8. The replace handler writes a
// substitute character for them, where the default one would throw and lose the whole report.
std::string pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string recall_row_line(const memory_bench::RecallCaseResult& row) {
  std::string mark;
  std::string detail;
  if (row.error) {
    mark = "💥";
    // Only the first line of the error is kept, so that a row stays one line. Without a line break
    // `find` gives npos and `substr` takes the whole text.
    detail = row.error->substr(0, row.error->find('\n'));
  } else {
    // Noise is tested first, so a row that captured 3/3 facts but failed its noise check gets the
    // noise mark, not the tick.
    mark = !row.noise_ok ? "🔊" : row.captured == row.expected ? "✓" : "✗";
    if (!row.missed.empty()) {
      detail = "missed: ";
      for (std::size_t i = 0; i < row.missed.size(); ++i) {
        if (i > 0) detail += "; ";
        detail += row.missed[i];
      }
    } else {
      detail = fmt::format("{} bullet(s){}", row.bullet_count, row.noise_ok ? "" : " from noise");
    }
  }
  return fmt::format("  {} [{:<10}] {:<18} {}/{}  {}\n", mark, row.category, row.name, row.captured,
                     row.expected, detail);
}

// A run in which no extraction call answered says nothing about the
// provider's recall: it is left out of the table like a failed run.
std::optional<std::string> never_answered(const RecallBenchReport& report) {
  // A report without rows is not treated as a failure here. Otherwise the first row error found is
  // added to the reason, to stand for all of them.
  if (report.answered_calls > 0 || report.rows.empty()) return std::nullopt;
  for (const auto& row : report.rows) {
    if (row.error) return "no extraction call answered: " + *row.error;
  }
  return "no extraction call answered";
}

}  // namespace

// An empty piece means the standard profile, so an empty value gives one standard run and
// "facts-plus," gives two profiles. Order and duplicates are kept. One unknown name rejects the
// whole list.
Result<std::vector<ExtractionProfile>> parse_profiles(std::string_view value) {
  std::vector<ExtractionProfile> profiles;
  for (std::string_view piece : comma_pieces(value)) {
    if (piece.empty() || piece == "standard") {
      profiles.push_back(ExtractionProfile::Standard);
    } else if (piece == "facts-plus") {
      profiles.push_back(ExtractionProfile::FactsPlus);
    } else {
      return fail("--profiles: unknown profile " + util::quoted(piece) + " (standard, facts-plus)");
    }
  }
  return profiles;
}

// Empty pieces are dropped here, unlike in parse_profiles: "a,,b" gives two providers, and a value
// of only commas and blanks is an error. A name given twice stays twice and would be run twice.
Result<std::vector<std::string>> parse_backends(std::string_view value) {
  std::vector<std::string> providers;
  for (std::string_view piece : comma_pieces(value)) {
    if (!piece.empty()) providers.emplace_back(piece);
  }
  if (providers.empty()) return fail("--backends needs a comma-separated provider list");
  return providers;
}

// The limit itself is inside. With a best of 0.9 and a recall of 0.7 the difference in doubles is
// slightly above 0.2, and without the tolerance that provider would be shut out.
bool inside_band(double best, double recall) {
  // Recalls are ratios of small counts; the tolerance only absorbs the
  // rounding of their difference.
  return best - recall <= 0.2 + 1e-9;
}

std::string recall_text(const RecallBenchReport& r) {
  std::string out = fmt::format(
      "extraction recall [{}]: {:.0f}% ({}/{} expected facts captured), noise {}/{} clean, atomicity {:.0f}% "
      "({}/{} bullets) → {}\n",
      r.backend, r.recall * 100.0, r.captured_total, r.expected_total, r.noise_clean, r.noise_fixtures,
      r.atomicity * 100.0, r.atomic_bullets, r.bullets_total, r.pass ? "PASS" : "FAIL");
  for (const auto& row : r.rows) out += recall_row_line(row);
  return out;
}

std::string parity_text(const std::vector<RecallBenchReport>& reports, std::size_t fixtures) {
  // The best recall has to be known before the first row is printed, since each row is judged
  // against it; hence a loop of its own. The band moves with the providers in the list: with a
  // best of 0.85, a recall of 0.65 is still "ok" and 0.60 is "OUTSIDE".
  double best = 0.0;
  for (const auto& r : reports) best = std::max(best, r.recall);
  // The attempt count is read from the first report and stands for all of them, so the reports
  // should come from runs with the same setting. An empty list prints N=0 and ends in PASS, as no
  // row can fail.
  std::string out = fmt::format("\nextraction parity ({} fixtures, N={} attempts):\n", fixtures,
                                reports.empty() ? 0 : reports.front().attempts_per_fixture);
  out += fmt::format("  {:<12} {:>7} {:>10} {:>10} {:>9} {:>8}\n", "provider", "recall", "atomicity", "noise",
                     "elapsed", "band");
  bool all_inside = true;
  for (const auto& r : reports) {
    const bool inside = inside_band(best, r.recall);
    all_inside = all_inside && inside;
    out += fmt::format("  {:<12} {:>6.0f}% {:>9.0f}% {:>7}/{:<2} {:>7}s {:>8}\n", r.backend, r.recall * 100.0,
                       r.atomicity * 100.0, r.noise_clean, r.noise_fixtures, r.total_elapsed_ms / 1000,
                       inside ? "ok" : "OUTSIDE");
  }
  out += fmt::format("parity: {}\n", all_inside ? "PASS — every provider within 20 points of best"
                                                : "FAIL — a provider is outside the band");
  return out;
}

// Whether a reference is present decides the form: with one, the title says "compare" and a line
// with the average cosine and the threshold follows. An average that could not be formed prints as
// "n/a". A row shows a cosine or an error line only if it has one.
std::string structure_text(const BenchExtractReport& r) {
  std::string out = "\n";
  out += fmt::format("bench-extract [{}] · backend={} · {}/{} passed ({:.0f}%)\n",
                     r.reference ? "compare" : "structure", r.backend, r.passed, r.total, r.pass_rate * 100.0);
  if (r.reference) {
    out += fmt::format("  reference={}  avg_cosine={}  threshold≥{:.0f}%  {}\n", *r.reference,
                       r.avg_cosine ? fmt::format("{:.3f}", *r.avg_cosine) : std::string("n/a"),
                       r.threshold * 100.0, r.pass ? "PASS" : "FAIL");
  }
  out += "\n";
  for (const auto& row : r.rows) {
    out += fmt::format("  {} [{:>12}] {:<15} bullets={} why={} how={} {}ms", row.ok ? "✓" : "✗", row.category,
                       row.name, row.bullet_count, row.has_why, row.has_how, row.elapsed_ms);
    if (row.cosine) out += fmt::format(" cos={:.3f}", *row.cosine);
    out += "\n";
    if (row.error) out += "      error: " + *row.error + "\n";
  }
  out += "\n";
  out += fmt::format("total elapsed: {}ms\n", r.total_elapsed_ms);
  return out;
}

std::string profile_text(const ProfileBenchReport& r) {
  std::string out = fmt::format("extraction profile A/B — backend {}, {} transcript(s), {} attempt(s) each\n",
                                r.backend, r.rows.size(), r.attempts_per_transcript);
  out += fmt::format("  {:<11} {:>7} {:>6} {:>7} {:>11} {:>10} {:>9} {:>9} {:>7} {:>6}\n", "profile", "bullets",
                     "facts", "status", "coding-fact", "ident/pref", "done/pl/is", "recall", "chars", "errors");
  for (const auto& t : r.tallies) {
    out += fmt::format("  {:<11} {:>7} {:>6} {:>7} {:>11} {:>10} {:>9} {:>6}/{:<2} {:>7} {:>6}\n", t.profile,
                       t.bullets, t.fact_kind, t.status_kind, t.coding_fact_kind, t.identity_pref,
                       t.done_planned_issue, t.recall_captured, t.recall_expected, t.output_chars, t.errors);
  }
  // The checks and their verdict are printed only if the report holds some, so a run without them
  // shows just the table.
  if (!r.g2.empty()) {
    out += fmt::format("\nG2 — {}\n", r.pass ? "PASS" : "FAIL");
    for (const auto& c : r.g2) out += fmt::format("  {} {} ({})\n", c.ok ? "✓" : "✗", c.name, c.detail);
  }
  return out;
}

// The exit code comes from the report's own verdict and not from the chosen format, so the text
// and JSON forms of one run end alike.
BenchOutput recall_output(const RecallBenchReport& report, bool json) {
  return {json ? pretty(memory_bench::recall_report_json(report)) : recall_text(report), report.pass ? 0 : 1};
}

BenchOutput structure_output(const BenchExtractReport& report, bool json) {
  return {json ? pretty(memory_bench::bench_extract_json(report)) : structure_text(report), report.pass ? 0 : 1};
}

BenchOutput profile_output(const ProfileBenchReport& report, bool json) {
  // Failing takes both a false verdict and at least one check. A report without checks exits with
  // 0 whatever its `pass` field says, in line with profile_text, which then prints no verdict.
  return {json ? pretty(memory_bench::profile_report_json(report)) : profile_text(report),
          !report.pass && !report.g2.empty() ? 1 : 0};
}

// Runs the providers one after another, sets aside those that fail and judges the rest against the
// best of them. A bad provider list or no usable report gives an error; a provider outside the
// band still gives the full output, with exit code 1.
Result<BenchOutput> parity_output(std::string_view backends, bool json, const RecallRunner& run) {
  auto providers = parse_backends(backends);
  if (!providers) return std::unexpected(std::move(providers.error()));
  std::vector<RecallBenchReport> kept;
  for (const std::string& provider : *providers) {
    project::print_text(fmt::format("[parity] running golden set on '{}'…\n", provider));
    // Flushed before the run starts, so the progress line is out while the provider is still being
    // measured.
    project::flush_stdout();
    std::optional<std::string> failure;
    // The try block covers a single provider, so one that throws is noted as failed and the loop
    // goes on to the next.
    try {
      RecallBenchReport report = run(provider);
      failure = never_answered(report);
      // The report is moved only after it has been checked. The failure text is a string of its
      // own, so it stays valid either way.
      if (!failure) kept.push_back(std::move(report));
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (failure) {
      project::print_error_text(fmt::format("[parity] '{}' failed: {} (excluded from table)\n", provider, *failure));
    }
  }
  if (kept.empty()) return fail("no provider produced a report");
  // Excluded providers count neither towards the best recall nor towards the exit code. If only
  // one report is left, it is its own best and therefore inside the band.
  double best = 0.0;
  for (const auto& r : kept) best = std::max(best, r.recall);
  const bool all_inside =
      std::all_of(kept.begin(), kept.end(), [&](const RecallBenchReport& r) { return inside_band(best, r.recall); });
  BenchOutput out;
  out.exit_code = all_inside ? 0 : 1;
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : kept) list.push_back(memory_bench::recall_report_json(r));
    out.text = pretty(list);
  } else {
    // The heading gives the size of the whole fixture set, not a count taken from the reports that
    // were kept.
    out.text = parity_text(kept, memory_bench::fixture_cases().size());
  }
  return out;
}

// A reference that is set selects the comparison run, even if its text is empty; only nullopt
// selects the structure run. Both give the same report type, so output and exit code are formed in
// one place.
BenchOutput mem_bench_extract(std::string_view backend, const std::optional<std::string>& reference, bool json) {
  const BenchExtractReport report = reference ? memory_bench::run_bench_extract_reference(backend, *reference)
                                              : memory_bench::run_bench_extract(backend);
  return structure_output(report, json);
}

}  // namespace orv::cli::mem
