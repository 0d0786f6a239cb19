/*
 * Rebuilds the profile in one pass: ensure the table, read the ranked candidates, build a prompt,
 * ask the LLM, reduce its answer to clean lines and store them joined. reflect_profile runs these
 * steps and returns at the first failure; the write to the profile row comes last, so an earlier
 * failure cannot touch it. The two entry points below it supply the configuration and turn the
 * result into lines on standard error, so their callers get no error back.
 */
#include "memory_render/reflection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "config/memory_config.h"
#include "daemon_link/line_protocol.h"
#include "llm/llm_complete.h"
#include "memory_render/profile_store.h"
#include "user_time/time_text.h"
#include "util/text.h"

namespace orv::memory::reflection {

namespace {

constexpr std::uint64_t kCandidateLimit = 120;
// One more than the 15 lines the instruction asks for.
constexpr std::size_t kMaxLines = 16;
// Counted in bytes of the kept lines, so non-ASCII text uses it up faster. The joining line feeds
// come on top: 16 lines can make a stored text of up to 1515 bytes.
constexpr std::size_t kMaxBytes = 1500;

// The words "most important first" hold only because the candidates arrive ranked;
// reflection_prompt keeps their order and does not sort.
constexpr std::string_view kLeadIn =
    "Here are the highest-signal entries from my memory (most important first). "
    "Distill my durable profile from them:";

constexpr std::string_view kInstruction =
    "You maintain a small, durable identity profile of a single user: the facts that would let any AI "
    "understand who they are without having it explained again.\n"
    "\n"
    "Output ONLY the profile: short, first-person, declarative facts, one per line, no preamble, no "
    "numbering, no markdown headers, no bullet characters.\n"
    "\n"
    "Every line must pass one test: will it still be true, and still say something defining about me, a "
    "year from now? If not, leave it out.\n"
    "\n"
    "Include:\n"
    "- my role and identity;\n"
    "- enduring relationships and the people who matter to me;\n"
    "- core values, philosophy and guiding beliefs;\n"
    "- my long-term mission and north-star goals;\n"
    "- stable preferences and hard constraints.\n"
    "\n"
    "Exclude, even when it matters a great deal right now:\n"
    "- specific deals, negotiations, contracts and their terms;\n"
    "- current-sprint tactics, implementation details, and facts stamped with a version or a date;\n"
    "- operational procedures, how-to steps, tooling specifics and one-off decisions;\n"
    "- today's task, a passing question or a single message.\n"
    "\n"
    "Lead with who I am. Prefer timeless phrasing over the situation that revealed a fact. Merge "
    "duplicates into one line. Where entries contradict each other, keep the most recent truth. Write at "
    "most 15 lines; fewer is better. When an entry does not clearly belong in a durable profile, it does "
    "not belong.";

// The line without a leading bullet ("- ", "* ") or number ("12. ", "3) ")
// and the white space after it; other lines as they are.
std::string_view without_marker(std::string_view line) {
  // A bullet needs the blank after it, so "-\tx" is left whole. The caller has trimmed the line,
  // so a bare "- " arrives as "-" and also stays.
  if (line.starts_with("- ") || line.starts_with("* ")) return util::trim(line.substr(2));
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 >= line.size()) return line;
  const char mark = line[digits];
  if ((mark == '.' || mark == ')') && line[digits + 1] == ' ') return util::trim(line.substr(digits + 2));
  return line;
}

std::string now_text() { return user_time::rfc3339_utc_text(std::chrono::system_clock::now()); }

config::memory_config::MemoryConfig config_or_default() {
  auto loaded = config::memory_config::MemoryConfig::load();
  return loaded ? std::move(*loaded) : config::memory_config::MemoryConfig{};
}

}  // namespace

std::string reflection_prompt(const std::vector<std::string>& candidates) {
  std::string out(kLeadIn);
  out += "\n\n";
  for (const auto& text : candidates) {
    std::string flat = text;
    // One candidate has to stay one bullet. Replacing before trimming also turns a final line feed
    // into a blank that the trim removes.
    std::ranges::replace(flat, '\n', ' ');
    out += "- ";
    out += util::trim(flat);
    out += '\n';
  }
  return out;
}

std::vector<std::string> profile_lines(std::string_view answer) {
  std::vector<std::string> kept;
  std::size_t bytes = 0;
  std::string_view rest = answer;
  while (!rest.empty() && kept.size() < kMaxLines) {
    const std::string_view raw = util::next_line(rest);
    std::string_view line = util::trim(raw);
    if (line.empty()) continue;
    line = without_marker(line);
    // Tested after the marker is gone, so "- # Title" is dropped as a heading too.
    if (line.empty() || line.starts_with('#')) continue;
    // Stops instead of skipping, so a later, shorter line cannot slip in: after 500 and 500 bytes,
    // a line of 501 would make 1501 and ends the reading.
    if (bytes + line.size() > kMaxBytes) break;
    bytes += line.size();
    // `line` is a view into the answer; the copy made here lets the result outlive it.
    kept.emplace_back(line);
  }
  return kept;
}

Result<ReflectionOutcome> reflect_profile(db::Database& memory_db,
                                          const config::memory_config::MemoryConfig& config) {
  // Done even when no candidate follows, so the later store can count on the table.
  if (auto made = ensure_profile_table(memory_db); !made)
    return fail(made.error().context("create memory_profile table"));

  auto candidates = profile_candidates(memory_db, kCandidateLimit);
  if (!candidates) return fail(candidates.error().context("select profile candidates"));
  if (candidates->empty()) return ReflectionOutcome{};

  auto answer = llm::llm_complete(config, reflection_prompt(*candidates), kInstruction);
  if (!answer) return fail(answer.error().context("reflection LLM call"));

  const auto lines = profile_lines(*answer);
  // An answer the model got wrong must not hide a good profile behind an
  // empty one: nothing is stored.
  if (lines.empty())
    return fail(Error("no usable profile line in the answer").context("reflection LLM call"));

  ReflectionOutcome outcome;
  for (const auto& line : lines) {
    // The line feed goes between lines and not after the last, so 16 facts hold 15 of them.
    if (!outcome.profile.empty()) outcome.profile += '\n';
    outcome.profile += line;
  }
  outcome.fact_count = lines.size();
  // Counts the candidates that were sent, whether or not the answer drew on them.
  outcome.source_count = candidates->size();

  if (auto stored = store_profile(memory_db, outcome.profile, now_text(), outcome.fact_count,
                                  outcome.source_count);
      !stored)
    return fail(stored.error().context("store profile"));
  return outcome;
}

void reflection_step(db::Database& memory_db) {
  const auto outcome = reflect_profile(memory_db, config_or_default());
  if (!outcome) {
    // message() gives only the outermost context, such as "reflection LLM call"; the cause below
    // it is not printed. An empty outcome prints nothing.
    fmt::print(stderr, "[reflection] non-fatal: {}\n", outcome.error().message());
  } else if (outcome->fact_count > 0) {
    fmt::print(stderr, "[reflection] profile updated: {} fact(s) from {} source(s)\n", outcome->fact_count,
               outcome->source_count);
  }
}

void regen_after_pin(db::Database& memory_db) {
  const auto outcome = reflect_profile(memory_db, config_or_default());
  // DEBUG controls only the reporting: the rebuild above has already run and stored its result.
  if (!daemon_link::debug_enabled()) return;
  if (!outcome) {
    fmt::print(stderr, "[reflection] post-pin regen skipped: {}\n", outcome.error().message());
  } else if (outcome->fact_count > 0) {
    fmt::print(stderr, "[reflection] regenerated after a pin: {} fact(s)\n", outcome->fact_count);
  }
}

}  // namespace orv::memory::reflection
