// The sections of the prompt hook's injected context that the hook writes
// itself: the memory section (continuity, trust fence, references), the
// recency section, the low-confidence notice, the agent section, the
// ambient lens and the skill suggestion.
//
// Text from outside the user (pages, documents, channel messages, the
// agent's outbox, a lens note) is written inside an <untrusted_memory>
// fence with `&`, `<` and `>` escaped, so it cannot close the fence or open
// a rules block of its own; the rules block follows the first section that
// holds a fence. Pure except where a database or the lens slot is named.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/search_result.h"
#include "prompt_hook/hook_host.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::prompt_hook {

// The one rules block written after the first fenced section.
extern const std::string_view kUntrustedRules;

// `&`, `<`, `>` as entities; with `attribute` also `"`.
std::string escape_untrusted(std::string_view text, bool attribute = false);
// "<untrusted_memory source=\"S\">T</untrusted_memory>" with both escaped.
std::string untrusted_fence(std::string_view source, std::string_view text);
// A scope of text someone other than the user wrote: beginning "capture:",
// "doc:" or "workbench:channel:". "web", the scope of an untagged bullet,
// is the user's own.
bool is_untrusted_scope(const std::optional<std::string>& scope);

// One reference a memory's text mentions, as loaded for the section.
struct SectionRef {
  std::string kind;
  std::string raw;
  std::optional<std::string> target;
};

// What the memory section is made of besides the memories: their
// continuity surfaces (any order, repeats allowed), the superseded date of
// each chunk id that has one, and the references of all memories.
struct MemorySectionInput {
  std::vector<std::string> surfaces;
  std::map<std::string, std::string> superseded;
  std::vector<SectionRef> refs;
};

// Whether the superseded dates are worth looking up: some memory's score
// was lowered for being superseded.
bool any_superseded(const std::vector<memory::SearchResult>& memories);

// The memory section: continuity block, heading and notes, one line per
// memory (untrusted ones fenced), the rules block when a line was fenced
// and `rules_written` is still false (then set), the references.
std::string memory_section(const std::vector<memory::SearchResult>& memories,
                           const MemorySectionInput& input, bool& rules_written);

// One row of the recency section.
struct RecencyRow {
  std::string path;
  std::string text;
  std::optional<std::string> label;  // its age label
};
std::string recency_section(const std::vector<RecencyRow>& rows);

// "### Relevant Memories" with the no-high-confidence note.
std::string low_confidence_notice();

// "### orv Agent" with the outbox text fenced as "agent:outbox"; empty for
// empty text.
std::string agent_section(std::string_view outbox, bool& rules_written);

// The lens block when `lens` was queued at most ten minutes before
// `now_ms` (or in the future), else empty; its note fenced as
// "lens:<lens>".
std::string ambient_lens_section(const PendingLens& lens, std::int64_t now_ms, bool& rules_written);
// Takes the pending lens out of its slot (waiting for the lock) and renders
// it against the clock.
std::string take_ambient_lens(PendingLensSlot& slot, bool& rules_written);

// The skill suggestion for a best skill of `score`, or empty below
// `threshold`.
std::string skill_suggestion_text(std::string_view skill, double score, double threshold);

// The best skill for a text: (name, score) best first, or an error. The
// semantic skill search is not in this build: the default answers nothing.
using SkillSearch = std::function<Result<std::vector<std::pair<std::string, double>>>(
    db::Database& core, std::string_view text, std::size_t limit)>;
void set_skill_search(SkillSearch search);

// The skill suggestion step: only with ORV_SKILL_ADVISORY exactly "1", a
// non-blank `cleaned`, no tool results or intent signal in `composed`, a
// core database, and a best skill at ORV_SKILL_ADVISORY_THRESHOLD (0.6)
// or above. Empty otherwise.
std::string skill_suggestion(std::string_view cleaned, std::string_view composed,
                             db::Database* core);

}  // namespace orv::prompt_hook
