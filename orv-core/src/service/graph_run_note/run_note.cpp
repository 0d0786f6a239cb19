// The summary of a run's text, the run-note bullet and its locked write
// into today's daily log.
#include "graph_run_note/run_note.h"

#include <fmt/format.h>

#include "gateway_extractor/last_heading.h"
#include "memory_flush/daily_log.h"
#include "tokenizer/regex.h"
#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::graph_run_note {
namespace {

constexpr std::size_t kSummaryChars = 400;
// With the one-character ellipsis a cut summary has at most 399 characters, which is within
// kSummaryChars.
constexpr std::size_t kCutChars = 398;  // leaves room for the "…"
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
constexpr std::string_view kBullet = "\xE2\x80\xA2";  // •
constexpr std::string_view kHeading = "## Run log";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Lines that are markup, code or tool output rather than what the run said.
bool is_noise(std::string_view line) {
  // Expects a trimmed line, as the prefixes are tested at its very start, and one that still has
  // its list marker, so that "---" is seen as a rule while "- text" passes. The last three tests
  // look anywhere in the line and drop all of it.
  return line.starts_with('#') || line.starts_with("---") || line.starts_with('"') ||
         line.starts_with('[') || line.starts_with('{') || contains(line, "\"content\":") ||
         contains(line, "\"isError\"") || contains(line, "MCP error");
}

// `line` without its leading run of "-", "*" and "•".
std::string_view without_list_marker(std::string_view line) {
  // Each pass takes off one marker, so mixed runs such as "•-*" go completely. A space ends the
  // run: "- **Bold**" keeps its asterisks, whereas "**Bold**" loses the leading two.
  while (true) {
    if (line.starts_with('-') || line.starts_with('*')) {
      line.remove_prefix(1);
    } else if (line.starts_with(kBullet)) {
      line.remove_prefix(kBullet.size());
    } else {
      return line;
    }
  }
}

// Words from the start while they fit in kCutChars (spaces between them
// counted), then "…".
std::string cut_at_word(std::string_view summary) {
  std::string out;
  std::size_t taken = 0;
  for (std::string_view word : util::white_space_words(summary)) {
    // Counted in characters, not bytes, with the joining space charged to every word but the
    // first. Words of 99 letters reach 99, 199 and 299; a fourth would make 399, so three are
    // kept.
    const std::size_t need = (out.empty() ? 0 : 1) + util::utf8_length(word);
    // Stops at the first word that doesn't fit instead of trying shorter ones after it, which
    // would leave a gap in the text. If the very first word is too long, the result is the
    // ellipsis alone.
    if (taken + need > kCutChars) break;
    if (!out.empty()) out += ' ';
    out += word;
    taken += need;
  }
  out += kEllipsis;
  return out;
}

// Compiled on first use. Oniguruma gives \d and \b their Unicode meaning;
// without the library durations are left as they are.
const tokenizer::Regex* duration_pattern() {
  // A static local is initialised once even with several threads calling. A failed compile is kept
  // too and isn't tried again in this process.
  static const Result<tokenizer::Regex> compiled =
      tokenizer::Regex::compile(R"(\d+(?:\.\d+)?(?:ms|µs|us|s)\b)");
  return compiled ? &*compiled : nullptr;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, every byte of a multi-byte character could be
    // negative and pass for a control below 0x20.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls, U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The counts go into the memory text and so take part in the duplicate check: the same summary
// with (2/3 sources) and later (3/3 sources) gives two bullets.
std::string bullet(std::string_view skill, std::string_view summary,
                   const std::optional<RunCounts>& counts) {
  std::string memory = fmt::format("[RUN] {}", summary);
  if (counts) memory += fmt::format(" ({}/{} sources)", counts->succeeded, counts->total);
  const std::string scope = fmt::format("workflow:{}", skill);
  return memory_flush::daily_bullet_line(memory, scope, std::nullopt);
}

}  // namespace

// Only the first slash splits, so "2/3/4" fails because "3/4" is not a number. The two numbers
// aren't compared with each other.
std::optional<RunCounts> parse_counts(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto succeeded = util::parse_u64(util::trim(text.substr(0, slash)));
  const auto total = util::parse_u64(util::trim(text.substr(slash + 1)));
  if (!succeeded || !total) return std::nullopt;
  return RunCounts{.succeeded = *succeeded, .total = *total};
}

std::string summarize(std::string_view text) {
  std::vector<std::string_view> kept;
  bool in_fence = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = util::trim(util::next_line(rest));
    // Tested before anything else, so that a fence line inside a block can close it. A fence that
    // is never closed drops the rest of the text.
    if (line.starts_with("```")) {
      in_fence = !in_fence;
      continue;
    }
    if (line.empty() || in_fence || is_noise(line)) continue;
    // The kept views point into the caller's text, so nothing is copied yet. A line made only of
    // markers is kept as an empty view and adds no words below.
    kept.push_back(util::trim(without_list_marker(line)));
  }
  std::string summary;
  for (std::string_view line : kept) {
    for (std::string_view word : util::white_space_words(line)) {
      if (!summary.empty()) summary += ' ';
      summary += word;
    }
  }
  if (util::utf8_length(summary) > kSummaryChars) return cut_at_word(summary);
  return summary;
}

std::string normalize_line(std::string_view line) {
  const std::string_view trimmed = util::trim(line);
  const tokenizer::Regex* pattern = duration_pattern();
  // Text that isn't valid UTF-8 never reaches the regex; it is only trimmed, so durations in it
  // still count as differences.
  if (pattern == nullptr || !util::is_valid_utf8(trimmed)) return std::string(trimmed);
  std::string out;
  std::size_t at = 0;
  // The matches are byte ranges. In "took 3.2s in all" the range is 5 to 9: "took " is copied, the
  // placeholder added, and the tail from 9 follows after the loop.
  for (const auto& [begin, end] : pattern->find_all(trimmed)) {
    out.append(trimmed.substr(at, begin - at));
    out += "<dur>";
    at = end;
  }
  out.append(trimmed.substr(at));
  return out;
}

Result<RunNoteOutcome> record_run_note(const std::filesystem::path& workspace,
                                       std::string_view skill, std::string_view text,
                                       std::optional<RunCounts> counts) {
  using Kind = RunNoteOutcome::Kind;
  const std::string summary = summarize(text);
  if (util::trim(summary).empty()) return RunNoteOutcome{};
  if (util::trim(skill).empty())
    return fail("run note needs a skill name \xE2\x80\x94 an unscoped [RUN] fact cannot be filtered later");
  // A line break would start a second bullet, with a scope of its own.
  if (has_control_character(skill)) return fail("run note skill name must be one line");

  // The bullet, its normalized form and the log's path are worked out before the lock is asked
  // for, so a note that waits past midnight still goes to the day on which it was called.
  const std::string first_line = bullet(skill, summary, counts);
  const std::string wanted = normalize_line(first_line);
  const std::filesystem::path log =
      workspace / memory_flush::daily_log_rel_path(user_time::today_text());

  RunNoteOutcome outcome;
  auto written = memory_flush::rewrite_daily_log(log, [&](std::string_view old) -> std::optional<std::string> {
    // Returning nothing leaves the file as it is and isn't an error. The outcome then keeps its
    // default, NothingRecorded.
    if (memory_flush::check_daily_cap(log)) return std::nullopt;
    std::string_view rest = old;
    while (!rest.empty()) {
      // Both sides are normalized, so two runs that differ only in how long they took count as the
      // same note.
      if (normalize_line(util::next_line(rest)) == wanted) {
        outcome.kind = Kind::AlreadyRecorded;
        return std::nullopt;
      }
    }
    std::string next(old);
    // A last line without its line end would swallow the bullet.
    if (!next.empty() && !next.ends_with('\n')) next += '\n';
    // The heading is added only if the log's last heading is a different one, so notes written one
    // after another share a section.
    if (gateway_extractor::last_heading_differs(old, kHeading)) next += fmt::format("\n{}\n\n", kHeading);
    next += fmt::format("{}\n  Q: what did the last {} run say?\n  Q: what did {} report recently?\n",
                        first_line, skill, skill);
    // Set before the new text has reached the disk, so the result of the rewrite must be checked
    // before this outcome is returned.
    outcome = RunNoteOutcome{.kind = Kind::Recorded, .first_line = first_line};
    return next;
  });
  if (!written) return fail(written.error());
  return outcome;
}

std::string outcome_text(const RunNoteOutcome& outcome) {
  switch (outcome.kind) {
    case RunNoteOutcome::Kind::Recorded:
      return fmt::format("remembered: {}\n", outcome.first_line);
    case RunNoteOutcome::Kind::AlreadyRecorded:
      return "already remembered today \xE2\x80\x94 not duplicated\n";
    case RunNoteOutcome::Kind::NothingRecorded:
      // Leaves the switch for the return below it, so the function ends in a return on every path.
      break;
  }
  return "nothing to remember \xE2\x80\x94 the run produced no summary\n";
}

}  // namespace orv::graph_run_note
