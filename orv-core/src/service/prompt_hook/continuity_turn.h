// The two records every prompt leaves: the agent session (which assistant,
// which folder, which files, in orv-core.db's agent_sessions) and the
// continuity turn (the prompt as the install owner's message in the
// gateway's database, tagged with the surface it came from). Both are best
// effort. Blocking; run them on the blocking pool. Thread-safe.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "continuity/surface.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::continuity::resolver {
class ResolverCache;
}

namespace orv::prompt_hook {

struct HookHost;
class ContinuitySlo;

// The assistant named by a transcript path ("cursor", "claude-code", ...),
// "unknown" when none matches.
std::string_view host_from_transcript_path(std::string_view path);

// The surface a turn came through, from its transcript path; "cli" without
// one or when none matches.
continuity::Surface surface_from_transcript_path(std::optional<std::string_view> path);

// The files of the Read, Edit and Write tool uses in the transcript's last
// 4 MiB, first seen first, relative to `cwd` when below it, at most 40;
// empty when the file fails the transcript check or is not valid UTF-8.
std::vector<std::string> touched_files_from_transcript(const std::filesystem::path& transcript,
                                                       std::string_view cwd);

// The session's touched files as the prompt hook records them: with a
// string "transcript_path", the transcript's files (relative to the event's
// "cwd") followed by each of `recent_names` not among them; without one,
// `recent_names` alone.
std::vector<std::string> hook_touched_files(const nlohmann::json& hook,
                                            std::span<const std::string> recent_names);

// Upserts the event's session (keyed by its transcript path) with its host,
// cwd and `touched`. Does nothing without a transcript path; failures are
// only logged while DEBUG is set.
void record_agent_session(db::Database* core, const nlohmann::json& hook,
                          std::span<const std::string> touched);
void record_agent_session(const HookHost& host, const nlohmann::json& hook,
                          std::span<const std::string> touched);

// Records the prompt as the install owner's "user" message in
// <root>/MCP-servers/orv-console/gateway.db. Missing prerequisites (no core
// database, no self principal, no gateway file, an empty prompt) record
// nothing and count as success; the path check, opening the file and the
// insert give their errors.
Status record_user_turn(const std::filesystem::path& root, db::Database* core,
                        continuity::resolver::ResolverCache& cache, std::string_view prompt,
                        const nlohmann::json& hook);

// record_user_turn timed: its whole milliseconds go to `slo` whatever the
// outcome, and one "[continuity 1.5] record_user_turn ok …" or "… failed: …"
// line goes to standard error.
void record_continuity_turn(const std::filesystem::path& root, db::Database* core,
                            continuity::resolver::ResolverCache& cache, ContinuitySlo& slo,
                            std::string_view prompt, const nlohmann::json& hook);

// root/MCP-servers/orv-console/gateway.db, or the canonical-check error.
Result<std::filesystem::path> gateway_db_path_checked(const std::filesystem::path& root);

// The id of the core database's self principal that is not merged away.
std::optional<std::string> self_principal_id(db::Database& core);

}  // namespace orv::prompt_hook
