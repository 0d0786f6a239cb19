// The directive text, block by block. Every block after the stamp ends with
// a blank line; lists keep the order of the input, uncut and unsorted.
#include "heartbeat/directive.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "user_time/user_time.h"
#include "util/text.h"

namespace orv::heartbeat::directive {
namespace {

// Builds the directive as one string, appended block by block from top to bottom. The fixed
// wording sits in tables and literals, and the input decides which optional blocks appear: lens,
// deep thinking, goals, projects, stale items and standing instructions. render() just adds the
// clock's time and passes on to render_at(), whose text depends on nothing but its two arguments.
// Most of the text goes through line(), which supplies the line ends.
struct Lens {
  std::string_view name;
  std::string_view thoughts;
  std::string_view focus;
};

// Looked up by exact name. A lens missing here still renders, with the fallback thoughts and no
// focus.
constexpr std::array<Lens, 4> kLenses = {{
    {"awareness", "3-5 thoughts", "current state \u2014 what needs attention now"},
    {"suggestions", "5-7 thoughts", "proactive help, concrete next steps"},
    {"connections", "8-15 thoughts", "patterns across work and time"},
    {"review", "5-7 thoughts", "are actions aligned with goals? what fell off?"},
}};
constexpr std::string_view kUnknownLensThoughts = "3-5 thoughts";

// Written out in this order as "### " headings. The directive tells its reader that the names are
// parsed, so renaming one affects whoever reads the report as well.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSections = {{
    {"Headline", "One sentence \u2014 the single most important, surprising thing."},
    {"Details", "Up to three bullets, each earning its place."},
    {"Summary", "Two or three sentences of narrative context. Why these things matter right now."},
    {"Tasks", "Plain-text checklist items, `- [ ]` open and `- [x]` done. Max 5."},
}};

constexpr std::array<std::string_view, 5> kQuality = {
    "- The so-what test: would they interrupt what they are doing to read this? If no, skip it.",
    "- No infrastructure noise. Never report server counts, tool counts, memory chunk counts or "
    "your own health.",
    "- Notice what they cannot see because they are too close to the work.",
    "- Say something NEW. The previous run's summary is in the pre-flight.",
    "- Never quote their conversations verbatim. Summarize and reference.",
};

// Tiers 0 and 1 have their own wording. Tier 2 and every higher number share the last text, so an
// unknown high tier still asks for approval.
std::string_view autonomy_text(std::uint32_t tier) {
  if (tier == 0) return "Read-only. Never modify files.";
  if (tier == 1) {
    return "Read-only. If one thing clearly needs doing, you may offer it: add ONE line "
           "`ACTION_NEEDED: <what you would do, in plain words>`. orv may offer it to the user by "
           "text and does nothing unless they reply yes.";
  }
  return "Read-only by default; anything that writes, sends or spends needs explicit approval.";
}

// Trimmed, then every leading "- " taken off (one after the other).
std::string_view without_bullets(std::string_view text) {
  // Trimming comes first, so that a bullet behind leading blanks is found. "- - Ship the beta"
  // loses two bullets and becomes "Ship the beta"; without this the caller's own "- " would stand
  // in front of them.
  text = util::trim(text);
  while (text.starts_with("- ")) text.remove_prefix(2);
  // This is a view and not a copy, so it must be used while the string it came from is alive.
  return text;
}

// Called with an empty text it adds a bare line end, which is how the blocks get their closing
// blank line.
void line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

}  // namespace

std::string render(const HeartbeatDirectiveInput& input) {
  // The format has to give the "YYYY-MM-DD HH:MM" form that render_at's callers pass in
  // themselves.
  return render_at(input, user_time::format_now("%Y-%m-%d %H:%M"));
}

std::string render_at(const HeartbeatDirectiveInput& input, std::string_view now) {
  std::string out;
  line(out, "# Heartbeat directive");
  line(out, fmt::format("<!-- rendered by orv-core heartbeat::directive at {} \u2014 generated; "
                        "edit your Heartbeat pins, not this file -->",
                        now));
  line(out, "");

  line(out,
       "You are orv, running as a scheduled heartbeat. Be the teammate who noticed something worth "
       "their attention \u2014 not a report generator.");
  line(out, "");

  line(out, "## Know your user");
  line(out,
       "The pre-flight below carries who this person is and what they have been doing. Adapt "
       "everything to them. Their conversations are the highest-signal input: mine them for "
       "abandoned threads, recurring frustrations and unresolved questions.");
  line(out, "");

  // Tests whether a lens is set, not whether it has a name. An empty name still gets its heading
  // and the fallback thoughts.
  if (input.lens) {
    line(out, fmt::format("## Lens: {}", *input.lens));
    // Starts with the fallback, and a matching table entry replaces it. The names in the table
    // differ, so at most one entry matches.
    std::string thoughts(kUnknownLensThoughts);
    for (const Lens& lens : kLenses) {
      if (lens.name == *input.lens) thoughts = fmt::format("{} \u2014 {}", lens.thoughts, lens.focus);
    }
    line(out, thoughts);
    line(out, "");
  }

  if (input.deep_thinking) {
    line(out, "## Deep thinking");
    line(out,
         "Run a orv-enhanced-thinking session before writing. Each thought must build on the "
         "last; go deeper when the lens asks for it.");
    line(out, "");
  }

  line(out, "## Report format");
  line(out, "Use these sections, exactly \u2014 the interface parses them by name:");
  line(out, "");
  for (const auto& [name, instruction] : kSections) {
    line(out, fmt::format("### {}", name));
    line(out, instruction);
  }
  line(out, "");
  line(out, "If nothing passes the so-what test, output only: HEARTBEAT_OK");
  line(out, "");

  // An empty list leaves out the heading too, so the reader never meets a block with nothing in
  // it. Projects, stale items and standing instructions are handled alike.
  if (!input.goals.empty()) {
    line(out, "## What they are aiming at");
    for (const std::string& goal : input.goals) line(out, fmt::format("- {}", without_bullets(goal)));
    line(out, "");
  }

  if (!input.active_projects.empty()) {
    line(out, "## Active projects");
    // Project names are joined as given, without trimming: "orv " and "garden" give "orv  ·
    // garden" with two blanks before the dot.
    line(out, fmt::format("{}", fmt::join(input.active_projects, " \u00B7 ")));
    line(out, "");
  }

  line(out, "## Quality");
  for (std::string_view rule : kQuality) line(out, rule);
  line(out, "");

  line(out, "## Autonomy");
  // The number is printed as it came in, even where several tiers share one text.
  line(out, fmt::format("Tier {}. {}", input.tier, autonomy_text(input.tier)));
  line(out, "");

  if (!input.stale_items.empty()) {
    line(out, "## Still true?");
    line(out,
         "These were said a while ago. Ask, once, in the Tasks section, whether each still holds "
         "\u2014 do not assume either way:");
    for (const auto& [text, days] : input.stale_items) {
      // Trimmed but otherwise quoted as it stands: a leading "- " is kept here, unlike in goals
      // and instructions.
      line(out, fmt::format("- \"{}\" (said {} days ago)", util::trim(text), days));
    }
    line(out, "");
  }

  // This block has to stay last. Its text says it overrides anything above, so a block added after
  // it would fall outside that promise.
  if (!input.standing_instructions.empty()) {
    line(out, "## Standing instructions from the user");
    line(out, "These override anything above.");
    for (const std::string& instruction : input.standing_instructions) {
      line(out, fmt::format("- {}", without_bullets(instruction)));
    }
    line(out, "");
  }
  return out;
}

}  // namespace orv::heartbeat::directive
