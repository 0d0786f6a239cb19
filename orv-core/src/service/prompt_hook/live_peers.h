// The warning that another live assistant session has touched the same
// files in the same folder, put at the top of the injected context so the
// assistant stages paths rather than everything. Read from agent_sessions
// of orv-core.db alone: one indexed query. Blocking; thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orv::prompt_hook {

struct HookHost;

// "### Live peers on your files" with a line per overlapping peer seen in
// the last 900 seconds (at most 2, and a count of the rest), or empty when
// there is nothing to say, no core database or the read fails. `own_cwd`
// empty compares by files alone.
std::string live_peers_section(const HookHost& host, std::string_view own_session_key,
                               std::span<const std::string> own_touched, std::string_view own_cwd);

}  // namespace orv::prompt_hook
