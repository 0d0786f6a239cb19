// The structure and compare runs of the extraction bench.
#include "memory_bench/extract_bench.h"

#include <chrono>
#include <cmath>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "memory/embeddings.h"
#include "memory_bench/transcript.h"
#include "util/elapsed.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_bench {
namespace {

using config::memory_config::MemoryConfig;
using Clock = std::chrono::steady_clock;

using util::ms_since;

// Sends transcripts to a language model and scores the answers by form and, in the compare run, by
// likeness to a second provider's answer. Each case goes through extraction_prompt, the completer
// and a scan for bullet lines into one row; finish then derives the totals, and only after it can
// a run decide its pass flag. The overloads without a completer use the built-in cases and the
// real model and embedding calls. A configuration that fails to load is replaced by the defaults,
// so a run still starts.
MemoryConfig load_config() {
  auto loaded = MemoryConfig::load();
  return loaded ? *std::move(loaded) : MemoryConfig{};
}

// Lines at "\n", one "\r" before each break taken off.
std::vector<std::string_view> answer_lines(std::string_view text) {
  // The lines are views into the text, which must outlive them. What follows the last break is a
  // line too, even if empty: "a\r\nb\n" gives "a", "b" and "", and empty text gives one empty
  // line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_bullet_line(std::string_view line) {
  const std::string_view trimmed = util::trim(line);
  // Leaves before the pointer subtraction below, which needs a trimmed view that lies inside the
  // line.
  if (trimmed.empty()) return false;
  // Cuts only the leading blanks. Testing the trimmed text instead would lose an empty bullet: "
  // - " trims to "-", while the rest here is "- " and counts.
  const std::string_view rest = line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
  return rest.starts_with("- ") || rest.starts_with("* ") || rest.starts_with("• ");
}

Result<std::string> complete_plain(const MemoryConfig& config, std::string_view prompt) {
  return llm::llm_complete(config, prompt, std::nullopt);
}

Result<std::vector<float>> embed_plain(std::string_view text) { return memory::embeddings::embed_single(text); }

void finish(BenchExtractReport& report) {
  report.total = report.rows.size();
  // Adds to the count without resetting it, so this may run only once per report.
  for (const ExtractCaseResult& row : report.rows) report.passed += row.ok ? 1 : 0;
  // The divisor is at least 1, so a run with no cases gets a rate of 0 instead of 0/0.
  report.pass_rate = static_cast<double>(report.passed) / static_cast<double>(std::max<std::size_t>(report.total, 1));
}

}  // namespace

std::string extraction_prompt(std::string_view transcript) {
  std::string prompt =
      "Extract durable memory bullets from this transcript. Follow the standard bullet format with optional "
      "Why:/How to apply: lines.\n\nTranscript:\n";
  prompt.append(transcript);
  return prompt;
}

double cosine(std::span<const float> a, std::span<const float> b) {
  // Vectors that cannot be compared count as unlike instead of failing. For {1, 0} and {1, 1} the
  // result is 1 / (1 * 1.414), about 0.71.
  if (a.size() != b.size() || a.empty()) return 0.0;
  double dot = 0.0;
  double aa = 0.0;
  double bb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    aa += static_cast<double>(a[i]) * static_cast<double>(a[i]);
    bb += static_cast<double>(b[i]) * static_cast<double>(b[i]);
  }
  // A zero vector has no direction, and dividing by its length would give NaN.
  if (aa == 0.0 || bb == 0.0) return 0.0;
  return dot / (std::sqrt(aa) * std::sqrt(bb));
}

// Blank lines count among the three: "a\n\nb\nc" becomes "a |  | b". The cut to 200 comes after
// joining, so the separators use up part of it.
std::string reference_preview(std::string_view answer) {
  const std::vector<std::string_view> lines = answer_lines(answer);
  std::string joined;
  for (std::size_t i = 0; i < lines.size() && i < 3; ++i) {
    if (i > 0) joined += " | ";
    joined.append(lines[i]);
  }
  return util::first_chars(joined, 200);
}

ExtractCaseResult run_extract_case(const MemoryConfig& config, const ExtractFixtureCase& c,
                                   const Completer& complete) {
  const auto started = Clock::now();
  ExtractCaseResult row;
  row.name = c.name;
  row.category = c.category;
  auto answer = complete(config, extraction_prompt(c.transcript));
  if (!answer) {
    // A failed call becomes a row with an error and an empty preview, and the run goes on with the
    // next case.
    row.error = answer.error().message();
    row.elapsed_ms = ms_since(started);
    return row;
  }
  std::size_t total_len = 0;
  for (std::string_view line : answer_lines(*answer)) {
    if (!is_bullet_line(line)) continue;
    ++row.bullet_count;
    total_len += line.size();
  }
  // Whole bytes, rounded down, with indent and bullet mark included: lines of 40 and 45 give 42.
  row.avg_len = row.bullet_count == 0 ? 0 : total_len / row.bullet_count;
  row.has_why = answer->find("Why:") != std::string::npos;
  row.has_how = answer->find("How to apply:") != std::string::npos;
  const bool noop = c.name.starts_with("noop-") || c.category == "noop";
  row.ok = noop ? (row.bullet_count == 0 || answer->find("NONE") != std::string::npos) : row.bullet_count > 0;
  // Moved last, because the line views and the searches above read the answer.
  row.preview = *std::move(answer);
  row.elapsed_ms = ms_since(started);
  return row;
}

ExtractCaseResult run_extract_case(const MemoryConfig& config, const ExtractFixtureCase& c) {
  return run_extract_case(config, c, &complete_plain);
}

BenchExtractReport run_bench_extract(std::string_view backend) {
  const std::vector<ExtractFixtureCase> cases = extract_fixture();
  return run_bench_extract(backend, cases, &complete_plain);
}

BenchExtractReport run_bench_extract(std::string_view backend, std::span<const ExtractFixtureCase> cases,
                                     const Completer& complete) {
  const MemoryConfig config = load_config();
  BenchExtractReport report;
  report.backend = std::string(backend);
  {
    // One override is held for the whole loop and ends with this block.
    const auto provider = override_extraction_provider(backend);
    const auto started = Clock::now();
    for (const ExtractFixtureCase& c : cases) report.rows.push_back(run_extract_case(config, c, complete));
    report.total_elapsed_ms = ms_since(started);
  }
  finish(report);
  report.threshold = 0.0;
  // Every case has to pass: 49 of 50 fails the run, and the threshold plays no part.
  report.pass = report.passed == report.total;
  return report;
}

BenchExtractReport run_bench_extract_reference(std::string_view backend, std::string_view reference) {
  const std::vector<ExtractFixtureCase> cases = extract_fixture();
  return run_bench_extract_reference(backend, reference, cases, &complete_plain, &embed_plain);
}

BenchExtractReport run_bench_extract_reference(std::string_view backend, std::string_view reference,
                                               std::span<const ExtractFixtureCase> cases,
                                               const Completer& complete, const Embedder& embed) {
  const MemoryConfig config = load_config();
  BenchExtractReport report;
  report.backend = std::string(backend);
  report.reference = std::string(reference);
  const auto started = Clock::now();
  double cosine_sum = 0.0;
  std::size_t cosine_count = 0;
  for (const ExtractFixtureCase& c : cases) {
    // Each lambda holds its override for one answer only, so the reference's is gone before the
    // backend's begins.
    Result<std::string> ref_answer = [&] {
      const auto provider = override_extraction_provider(reference);
      return complete(config, extraction_prompt(c.transcript));
    }();
    ExtractCaseResult row = [&] {
      const auto provider = override_extraction_provider(backend);
      return run_extract_case(config, c, complete);
    }();
    // Without two non-blank answers and two embeddings there is no comparison: the row keeps its
    // verdict on form and its cosine stays unset.
    if (ref_answer && !util::trim(*ref_answer).empty() && !util::trim(row.preview).empty()) {
      auto ref_vector = embed(*ref_answer);
      if (ref_vector) {
        auto row_vector = embed(row.preview);
        if (row_vector) {
          const double cos = cosine(*ref_vector, *row_vector);
          row.cosine = cos;
          row.reference_preview = reference_preview(*ref_answer);
          // Likeness can only take a pass away; a close match does not rescue an answer that
          // failed on form.
          row.ok = row.ok && cos >= 0.85;
          cosine_sum += cos;
          ++cosine_count;
        }
      }
    }
    report.rows.push_back(std::move(row));
  }
  // Covers both providers and the embeddings, so it exceeds the sum of the rows' times, which
  // cover the backend alone.
  report.total_elapsed_ms = ms_since(started);
  finish(report);
  report.threshold = 0.8;
  // 40 of 50 passes, 39 of 50 (0.78) does not.
  report.pass = report.pass_rate >= 0.8;
  // Averages over the compared rows only, and stays unset when there were none.
  if (cosine_count > 0) report.avg_cosine = cosine_sum / static_cast<double>(cosine_count);
  return report;
}

nlohmann::ordered_json bench_extract_json(const BenchExtractReport& report) {
  // Unset values are written as null, so the keys are the same in every row; ordered_json keeps
  // them in the order assigned here.
  auto or_null = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const ExtractCaseResult& row : report.rows) {
    nlohmann::ordered_json r;
    r["name"] = row.name;
    r["category"] = row.category;
    r["ok"] = row.ok;
    r["bullet_count"] = row.bullet_count;
    r["has_why"] = row.has_why;
    r["has_how"] = row.has_how;
    r["avg_len"] = row.avg_len;
    r["elapsed_ms"] = row.elapsed_ms;
    r["preview"] = row.preview;
    r["error"] = or_null(row.error);
    r["cosine"] = or_null(row.cosine);
    r["reference_preview"] = or_null(row.reference_preview);
    rows.push_back(std::move(r));
  }
  nlohmann::ordered_json j;
  j["backend"] = report.backend;
  j["reference"] = or_null(report.reference);
  j["passed"] = report.passed;
  j["total"] = report.total;
  j["pass_rate"] = report.pass_rate;
  j["threshold"] = report.threshold;
  j["pass"] = report.pass;
  j["avg_cosine"] = or_null(report.avg_cosine);
  j["rows"] = std::move(rows);
  j["total_elapsed_ms"] = report.total_elapsed_ms;
  return j;
}

}  // namespace orv::memory_bench
