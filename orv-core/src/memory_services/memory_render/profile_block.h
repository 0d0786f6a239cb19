// The two blocks of a MEMORY.md rendering that draw on more than the memory
// candidates: the identity profile (shown to trusted hosts only) and "Where
// we left off", the latest work-log lines of orv-core.db. Both write into the
// rendering's RenderState and admit every bullet through push_bullet.
// Nothing here fails a rendering: a missing source gives no block. Also the
// gateway's display name of a project, for the render and edit commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::db {
class Database;
}

namespace orv::memory::render {

struct RenderState;      // render_text.h
struct RenderCandidate;  // render_queries.h

// Whether the identity profile may be shown to `host`: every host (an absent
// one too) when ORV_PACKET_HOST_TRUST_ALL is exactly "1"; else a host that,
// trimmed and ASCII lower-cased, is one of the built-in assistant hosts, or
// that a vault with `include_profile` lists among its `hosts` (any ASCII
// case). A vault list that cannot be read trusts no one more.
bool host_trusted(db::Database& memory_db, std::optional<std::string_view> host);

// The profile block's heading with its LF for a profile updated at
// `updated_at` ("YYYY-MM-DD HH:MM:SS", a "T" for the blank and a fraction
// allowed; UTC): "## Identity (profile)" under a day old, dated in the
// future or unreadable; ", {h}h old" inside the brackets below two days;
// ", {d}d old" from there on.
std::string profile_heading(std::string_view updated_at, std::chrono::system_clock::time_point now);

// Writes "## Identity (profile…)" and one bullet per profile line that is
// longer than 3 bytes once flattened and not a near-duplicate (similarity
// 0.6 or more) of any pinned entry, when `host` is trusted and a profile is
// stored. Returns the bullets admitted; a block that admitted none is taken
// out again.
std::size_t render_profile_block(RenderState& state, db::Database& memory_db,
                                 std::optional<std::string_view> host,
                                 std::chrono::system_clock::time_point now,
                                 std::span<const RenderCandidate* const> pinned);

// Up to 5 lines "{date} · {category} · {message}", newest first, from the
// work_logs table of the orv-core.db at `core_db` (read-only, a connection
// of its own with a busy time-out). With a `project_id` column, only the
// rows of `project_id` (none: the rows without a project); without it, a
// project rendering gets nothing. Empty on any failure and for no path.
std::vector<std::string> load_work_log_lines(const std::optional<std::filesystem::path>& core_db,
                                             const std::optional<std::string>& project_id);

// What reserve_for_work_log set aside; the renderer adds it back to
// `remaining` and `bullets_left` before the last block.
struct WorkLogReserve {
  std::size_t chars = 0;
  std::size_t bullets = 0;
};

// Takes the room of the work-log block from the state before the live
// sections: characters min(sum of (length + 3) + 21, remaining / 4, 700),
// bullets min(bullets_left / 4, lines). Nothing for no lines.
WorkLogReserve reserve_for_work_log(RenderState& state, std::span<const std::string> lines);

// Writes "## Where we left off" and the lines as bullets (no empty line
// after: it is the last block) when there are lines and more than 21
// characters remain. Returns the bullets admitted; a block that admitted
// none is taken out again.
std::size_t render_continuity_block(RenderState& state, std::span<const std::string> lines);

}  // namespace orv::memory::render

namespace orv::memory_commands {

// The display name of project `project_id` from the gateway's database under
// the install root, `root`/MCP-servers/orv-console/gateway.db, opened
// read-only (mode=ro, never immutable). Nothing on any failure: no file, no
// `projects` table, no such row, a name that is not text.
std::optional<std::string> gateway_project_name(const std::filesystem::path& root,
                                                std::string_view project_id);

}  // namespace orv::memory_commands
