// Building and trimming the attention report's sections.
#include "heartbeat/attention_render.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "loops/display_text.h"
#include "util/text.h"

namespace orv::heartbeat::attention {
namespace {

// Turns the gathered inputs into report sections and cuts them to a size budget. Each kind of item
// has its own line builder, and add_lines takes the first few items of a kind and appends their
// lines to a list that section() joins under a heading. The sections are then ordered and handed
// to trim_to_budget, which works from the back, so ordering has to come first. The helpers share
// no state and pass plain strings along.
constexpr std::size_t kLineChars = 120;
// Counted in bytes over the whole report, while kLineChars limits characters within one clipped
// text.
constexpr std::size_t kBudgetBytes = 2000;
constexpr std::size_t kCaptureLines = 6;
constexpr std::size_t kFindingLines = 4;
constexpr std::size_t kContradictionLines = 3;
constexpr std::size_t kPlannedLines = 3;
constexpr std::size_t kRunLines = 4;

constexpr std::string_view kMiddleDot = "\u00b7";
constexpr std::string_view kEmDash = "\u2014";
constexpr std::string_view kEllipsis = "\u2026";

// Zero takes the "s" as well, giving "0 conversations".
std::string plural(std::int64_t n) { return n == 1 ? "" : "s"; }

bool blank(std::string_view text) { return util::trim(text).empty(); }

std::string section(std::string_view heading, const std::vector<std::string>& lines) {
  std::string out(heading);
  for (const std::string& line : lines) out.append("\n").append(line);
  return out;
}

std::string capture_line(const CaptureSource& c) {
  std::string line = "- " + c.source + " " + std::string(kMiddleDot) + " " +
                     std::to_string(c.count) + " conversation" + plural(c.count) + " this week";
  // A title made of blanks counts as missing, so the line ends after "this week" with no dangling
  // "latest:".
  if (!blank(c.title)) line += " " + std::string(kMiddleDot) + " latest: " + clip_line(c.title);
  return line;
}

std::string finding_line(const AttentionFinding& f) {
  std::string line = "- " + clip_line(f.title);
  // The detail may be absent or blank; both leave the line at its title, without the dash.
  if (f.detail && !blank(*f.detail))
    line += " " + std::string(kEmDash) + " " + clip_line(*f.detail);
  return line;
}

std::string contradiction_line(const ContradictionItem& c) {
  return "- Contradiction on **" + clip_line(c.slot) + "**: \"" + clip_line(c.import_value) +
         "\" (" + c.import_scope + ") vs \"" + clip_line(c.native_value) + "\" (" + c.native_scope +
         ")";
}

std::string planned_line(const PlannedMemory& p) {
  return "- Planned " + std::to_string(p.age_days) + " day" + plural(p.age_days) +
         " ago, still open? " + clip_line(p.text);
}

std::string run_line(const AutomationRunSummary& r) {
  return "- " + r.name + " found " + std::to_string(r.events_matched) + " new item" +
         plural(r.events_matched) + " " + std::to_string(r.hours_ago) + "h ago";
}

template <class T, class F>
void add_lines(const std::vector<T>& items, std::size_t most, F line_of,
               std::vector<std::string>& out) {
  // Items past the limit are dropped without a trace in the report, so the caller must have the
  // most important ones in front.
  const std::size_t n = std::min(items.size(), most);
  for (std::size_t i = 0; i < n; ++i) out.push_back(line_of(items[i]));
}

// The lines of a section, split at every line feed; a carriage return just
// before a line feed goes with it.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(text);
      return lines;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end + 1);
  }
}

// Each section costs its bytes plus 2, the last one included. Sections of 1200, 700 and 300 bytes
// come to 1202 + 702 + 302 = 2206.
std::size_t budget_used(const std::vector<std::string>& sections) {
  return std::accumulate(sections.begin(), sections.end(), std::size_t{0},
                         [](std::size_t sum, const std::string& s) { return sum + s.size() + 2; });
}

// Drops item lines from the end of the last section, then the section
// itself once it is down to a heading and one item, until the report fits;
// the first section is never dropped but cut.
void trim_to_budget(std::vector<std::string>& sections) {
  while (!sections.empty() && budget_used(sections) > kBudgetBytes) {
    std::vector<std::string> lines = split_lines(sections.back());
    // More than two lines means a heading and at least two items, so one can go and the section
    // still has content.
    if (lines.size() > 2) {
      lines.pop_back();
      // The front line goes back in as the heading, and the rest are joined again as items.
      sections.back() = section(lines.front(), {lines.begin() + 1, lines.end()});
    } else if (sections.size() > 1) {
      sections.pop_back();
    } else {
      // One section with a single item is left, and nothing more can be removed whole. Without
      // this break the loop would spin for ever.
      break;
    }
  }
  if (!sections.empty() && sections.back().size() > kBudgetBytes) {
    sections.back() = util::first_chars(sections.back(), kBudgetBytes - 1) + std::string(kEllipsis);
  }
}

}  // namespace

std::string clip_line(std::string_view text) { return loops::clip_for_display(text, kLineChars); }

std::vector<std::string> render_attention(const AttentionInputs& inputs) {
  std::vector<std::string> sections;

  if (!inputs.captures.empty()) {
    std::vector<std::string> lines;
    add_lines(inputs.captures, kCaptureLines, capture_line, lines);
    sections.push_back(section("### What you're working on", lines));
  }

  std::vector<std::string> attention;
  add_lines(inputs.findings, kFindingLines, finding_line, attention);
  // The inputs are const, so a copy is put in order. This must happen before add_lines, whose
  // limit of three would otherwise keep the wrong contradictions.
  std::vector<ContradictionItem> contradictions = inputs.contradictions;
  order_contradictions(contradictions);
  add_lines(contradictions, kContradictionLines, contradiction_line, attention);
  add_lines(inputs.planned, kPlannedLines, planned_line, attention);
  // Findings, contradictions and plans share this one list, so the heading appears as soon as one
  // of the three kinds gave a line.
  if (!attention.empty()) sections.push_back(section("### Needs your attention", attention));

  if (!inputs.automation_runs.empty()) {
    std::vector<std::string> lines;
    add_lines(inputs.automation_runs, kRunLines, run_line, lines);
    sections.push_back(section("### What orv did for you", lines));
  }

  // The sections were built with current work ahead of what needs attention. Trimming before this
  // step would eat the wrong end of the report.
  order_sections(sections);
  trim_to_budget(sections);
  return sections;
}

}  // namespace orv::heartbeat::attention
