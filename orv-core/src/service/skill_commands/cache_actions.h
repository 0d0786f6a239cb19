// `skill cache-actions`: inline AGENT_ACTIONS blocks of SKILL.md files copied
// into actions.json sidecars beside them. A preview by default; with apply
// it creates the sidecars of the eligible skills, never replacing one that
// exists. Safe on any thread; two applying runs at once each create a
// sidecar at most once between them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::skill_commands {

// The JSON text of the first "AGENT_ACTIONS:" block (the colon right after
// the word, so numbered blocks do not match) up to the next "-->", trimmed
// of white space; nothing when either marker is missing.
std::optional<std::string_view> extract_inline_actions(std::string_view text);

// Scans every SKILL.md below `skills_root`, reports the inline blocks found
// (cached, preserved, unparseable, eligible) to `out` and, with `apply`,
// creates the eligible skills' sidecars as sorted two-space JSON. Errors:
// "skills directory not found: {}", the finder's, a file's read error,
// "AGENT_ACTIONS missing from {} on re-read", the JSON reader's, the write's
// or the sink's.
Status cache_actions(const std::filesystem::path& skills_root, bool apply, const TextSink& out);

}  // namespace orv::skill_commands
