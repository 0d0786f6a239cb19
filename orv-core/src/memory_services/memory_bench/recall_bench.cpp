// The recall bench's run and grading.
#include "memory_bench/recall_bench.h"

#include <array>
#include <chrono>

#include "config/memory_config.h"
#include "memory_bench/transcript.h"
#include "memory_extraction/conversation.h"
#include "tokenizer/unicode.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_bench {
namespace {

using config::memory_config::MemoryConfig;

// Compared with the whole first word in lower case, so entries must be lower case. "Itself" does
// not match "it".
constexpr std::array<std::string_view, 14> kPronouns = {
    "he", "it", "she", "him", "her", "his", "its", "they", "them", "this", "that", "their", "these", "those"};

// The caller lowers the bullet once; fragments are lowered here. An empty group is contained in
// any bullet, as the loop finds nothing missing.
bool contains_all(std::string_view lowered_bullet, std::span<const std::string> group) {
  for (const std::string& fragment : group) {
    if (lowered_bullet.find(util::to_lower(fragment)) == std::string_view::npos) return false;
  }
  return true;
}

// The word without the characters that are not letters or digits at either
// end.
std::string_view alnum_core(std::string_view word) {
  std::size_t begin = 0;
  std::size_t end = word.size();
  // Leading: step one character at a time until an alphanumeric one.
  while (begin < end) {
    // next() moves the index it is given past one character. Working on a copy leaves begin in
    // front of the first alphanumeric character, not behind it.
    std::size_t i = begin;
    if (tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(word, i))) break;
    begin = i;
  }
  // Trailing: find the end of the last alphanumeric character.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < end;) {
    const bool alnum = tokenizer::unicode::is_alphanumeric(tokenizer::unicode::next(word, i));
    if (alnum) last_end = i;
  }
  return word.substr(begin, last_end - begin);
}

// The steady clock does not jump when the system time is changed, so the difference cannot turn
// negative.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

}  // namespace

std::size_t recall_attempts(std::optional<std::string_view> value) {
  const auto n = util::parse_u64(value);
  // Out-of-range numbers take the default and are not clamped: 5 gives 2, as does 0.
  return n && *n >= 1 && *n <= 4 ? static_cast<std::size_t>(*n) : 2;
}

bool group_captured(std::span<const std::string> bullets, std::span<const std::string> group) {
  for (const std::string& bullet : bullets) {
    // The match is made bullet by bullet, so fragments spread over two bullets do not capture the
    // group.
    if (contains_all(util::to_lower(bullet), group)) return true;
  }
  return false;
}

bool is_atomic_bullet(std::string_view bullet) {
  // Without a newline find() returns npos, and substr then keeps the whole bullet.
  std::string_view text = bullet.substr(0, bullet.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  text = util::trim(text);
  while (text.starts_with("- ")) text = util::trim(text.substr(2));
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']', 1);
    // An unclosed bracket is left as text: "[unclosed Ada orders cortado" keeps its four words and
    // counts as atomic.
    if (close != std::string_view::npos) text = util::trim(text.substr(close + 1));
  }
  const auto words = util::white_space_words(text);
  // Counted after the markers and tag are gone, so "[FACT] Two words" has two. This check also
  // guarantees that front() below has a word to return.
  if (words.size() < 4) return false;
  // Quotes and brackets are cut off before the comparison, so "\"This\"" is still found to be a
  // pronoun. A first word such as "..." has nothing left and is rejected.
  const std::string first = util::to_lower(alnum_core(words.front()));
  if (first.empty()) return false;
  for (std::string_view pronoun : kPronouns) {
    if (first == pronoun) return false;
  }
  return true;
}

RecallBenchReport run_recall_bench(std::string_view backend) {
  const std::vector<BenchCase> cases = fixture_cases();
  return run_recall_bench(backend, cases, &memory_extraction::extract_from_conversation);
}

RecallBenchReport run_recall_bench(std::string_view backend, std::span<const BenchCase> cases,
                                   const Extractor& extract) {
  auto loaded = MemoryConfig::load();
  // A config that fails to load is replaced by a default one, so the bench still runs and reports.
  const MemoryConfig config = loaded ? *std::move(loaded) : MemoryConfig{};

  RecallBenchReport report;
  report.backend = std::string(backend);
  const auto started = std::chrono::steady_clock::now();
  report.attempts_per_fixture = recall_attempts(env::get("ORV_RECALL_BENCH_ATTEMPTS"));
  {
    // The switch lasts as long as this object, so it must keep a name and stay inside the block.
    // Its destructor also runs when extract throws.
    const auto provider = override_extraction_provider(backend);
    for (const BenchCase& c : cases) {
      RecallCaseResult row;
      row.name = c.id;
      row.category = c.category;
      row.expected = c.expected.size();
      const std::vector<nlohmann::json> messages = parse_transcript(c.transcript);
      std::optional<std::string> last_error;
      for (std::size_t attempt = 0; attempt < report.attempts_per_fixture; ++attempt) {
        auto bullets = extract(config, messages, std::nullopt);
        // A failed attempt does not end the row; the remaining attempts still run, and a later
        // failure replaces the stored error.
        if (!bullets) {
          last_error = bullets.error().chain();
          continue;
        }
        // An answer with no bullets counts too, which separates a silent provider from one that
        // never worked.
        ++report.answered_calls;
        for (std::string& b : *bullets) row.bullets.push_back(std::move(b));
      }
      row.bullet_count = row.bullets.size();
      // The test is on bullets, not on success: one failed attempt beside one that answered with
      // an empty list still leaves the error in the row.
      if (row.bullets.empty()) row.error = last_error;
      for (const auto& group : c.expected) {
        // The bullets of all attempts are searched together, so more attempts can raise recall but
        // never lower it.
        if (group_captured(row.bullets, group)) {
          ++row.captured;
        } else {
          std::string joined;
          for (const std::string& fragment : group) {
            if (!joined.empty()) joined += " + ";
            joined += fragment;
          }
          row.missed.push_back(std::move(joined));
        }
      }
      // False just for a noise row with bullets. A noise row whose calls all failed has none, so
      // it passes here and counts as clean below.
      row.noise_ok = !(c.noise && !row.bullets.empty());
      report.expected_total += row.expected;
      report.captured_total += row.captured;
      if (c.noise) {
        ++report.noise_fixtures;
        if (row.bullets.empty()) ++report.noise_clean;
      }
      // Rows that expect nothing are left out, so stray bullets on noise rows affect the verdict
      // but not atomicity.
      if (!c.expected.empty()) {
        for (const std::string& b : row.bullets) {
          ++report.bullets_total;
          if (is_atomic_bullet(b)) ++report.atomic_bullets;
        }
      }
      // The row is moved away here, so the totals above have to be taken from it first.
      report.rows.push_back(std::move(row));
    }
  }
  // Without expected groups recall is 0, not a division by zero, and such a run cannot pass.
  report.recall = report.expected_total == 0
                      ? 0.0
                      : static_cast<double>(report.captured_total) / static_cast<double>(report.expected_total);
  report.atomicity = report.bullets_total == 0 ? 0.0
                                               : static_cast<double>(report.atomic_bullets) /
                                                     static_cast<double>(report.bullets_total);
  // Both conditions must hold. With 12 groups, 9 captured give 0.75 and pass, while 8 give about
  // 0.667 and fail. Atomicity is reported but has no part in the verdict.
  report.pass = report.noise_clean == report.noise_fixtures && report.recall >= 0.7;
  report.total_elapsed_ms = elapsed_ms(started);
  return report;
}

nlohmann::ordered_json recall_report_json(const RecallBenchReport& report) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const RecallCaseResult& row : report.rows) {
    nlohmann::ordered_json r;
    r["name"] = row.name;
    r["category"] = row.category;
    r["expected"] = row.expected;
    r["captured"] = row.captured;
    r["missed"] = row.missed;
    r["noise_ok"] = row.noise_ok;
    r["bullet_count"] = row.bullet_count;
    r["bullets"] = row.bullets;
    // Both branches are spelled as JSON values because the conditional needs a common type. The
    // null keeps the key present in rows without an error.
    r["error"] = row.error ? nlohmann::ordered_json(*row.error) : nlohmann::ordered_json(nullptr);
    rows.push_back(std::move(r));
  }
  nlohmann::ordered_json j;
  j["backend"] = report.backend;
  j["expected_total"] = report.expected_total;
  j["captured_total"] = report.captured_total;
  j["recall"] = report.recall;
  j["noise_fixtures"] = report.noise_fixtures;
  j["noise_clean"] = report.noise_clean;
  j["pass"] = report.pass;
  j["attempts_per_fixture"] = report.attempts_per_fixture;
  j["atomicity"] = report.atomicity;
  j["atomic_bullets"] = report.atomic_bullets;
  j["bullets_total"] = report.bullets_total;
  j["rows"] = std::move(rows);
  j["total_elapsed_ms"] = report.total_elapsed_ms;
  return j;
}

}  // namespace orv::memory_bench
