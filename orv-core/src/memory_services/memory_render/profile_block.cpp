// The identity-profile and work-log blocks of a MEMORY.md rendering, and the
// gateway's project names.
#include "memory_render/profile_block.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "channel/utf8.h"
#include "memory/vaults.h"
#include "memory_render/profile_store.h"
#include "memory_render/render_queries.h"
#include "memory_render/render_text.h"
#include "project/gateway_db_path.h"
#include "sqlite/sqlite.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::render {
namespace {

// host_trusted compares these with == against a trimmed, lower-cased name, so an entry with a
// capital letter would never match.
constexpr std::array<std::string_view, 15> kTrustedHosts = {
    "local", "planner", "console", "heartbeat", "claude-code", "continue", "jetbrains", "cursor",
    "codex", "gemini",  "aider",   "zed",       "qo",          "cli",      "daemon"};

constexpr std::string_view kProfileSection = "Identity (profile)";
constexpr std::string_view kContinuityHeading = "## Where we left off\n";
constexpr std::size_t kWorkLogRows = 5;
constexpr std::size_t kWorkLogReserveCap = 700;
constexpr int kWorkLogBusyMs = 2000;

// Vaults without include_profile are passed over, so a host listed only there doesn't count. If
// the vaults can't be read the answer is false, which withholds the profile.
bool vault_lists_host(db::Database& memory_db, std::string_view host) {
  auto vaults = vaults::list_vaults(memory_db);
  if (!vaults) return false;
  for (const auto& vault : *vaults) {
    if (!vault.rules.include_profile) continue;
    for (const auto& listed : vault.rules.hosts) {
      if (util::ascii_iequals(listed, host)) return true;
    }
  }
  return false;
}

// The reflection stores RFC 3339 with an offset; older rows and hand-made
// ones hold the naive stored form, "T" or blank, a fraction allowed.
std::optional<user_time::UtcDateTime> read_profile_time(std::string_view text) {
  std::optional<user_time::UtcDateTime> at = user_time::read_rfc3339(text);
  // These forms carry no offset and are read as UTC. They are tried only until one fits, and not
  // at all when the RFC 3339 read has succeeded.
  for (std::string_view pattern :
       {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M:%S%.f"}) {
    if (at) break;
    if (auto read = user_time::read_pattern(text, pattern)) at = user_time::as_utc(*read);
  }
  return at;
}

// One work-log row as a line, or nothing when its message is too short.
std::optional<std::string> work_log_line(std::string_view timestamp, std::string_view category,
                                         std::string_view message) {
  // Without a blank, find gives npos and the whole timestamp is kept: "2025-01-01 10:00:00"
  // becomes "2025-01-01", but a form with "T" stays whole.
  const std::string_view date = timestamp.substr(0, timestamp.find(' '));
  message = message.substr(0, message.find_first_of("\n\r"));
  // The middle dot separates the three fields of the finished line, so the message is cut at its
  // first one.
  if (const auto dot = message.find("·"); dot != std::string_view::npos)
    message = message.substr(0, dot);
  message = util::trim(message);
  std::string shown(message);
  // Lengths here are in characters, not bytes. A message of 140 is kept whole; one of 141 becomes
  // 137 plus "...", again 140.
  if (util::utf8_length(message) >= 141) {
    shown = std::string(channel::first_scalars_view(message, 137)) + "...";
  }
  // This limit is in bytes: "ok." is dropped and "done" is kept. It also drops a message left
  // empty by the cuts above.
  if (shown.size() <= 3) return std::nullopt;
  return fmt::format("{} · {} · {}", date, category, shown);
}

}  // namespace

// The environment override is tested before the host, so it holds even when no host is given.
// Otherwise " Cursor " is reduced to "cursor" and looked up in the fixed list first, then in the
// vaults.
bool host_trusted(db::Database& memory_db, std::optional<std::string_view> host) {
  if (env::get("ORV_PACKET_HOST_TRUST_ALL") == "1") return true;
  if (!host) return false;
  const std::string name = util::ascii_lower(util::trim(*host));
  if (name.empty()) return false;
  for (std::string_view trusted : kTrustedHosts) {
    if (name == trusted) return true;
  }
  return vault_lists_host(memory_db, name);
}

std::string profile_heading(std::string_view updated_at,
                            std::chrono::system_clock::time_point now) {
  const auto at = read_profile_time(updated_at);
  if (!at) return "## Identity (profile)\n";
  // Whole seconds, the fraction cut off toward zero.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
  // A time in the future gives a negative age and also ends here, with the plain heading. Above
  // that, 90000 seconds show as "25h old", and 172800 already as "2d old".
  if (age < 86400) return "## Identity (profile)\n";
  if (age < 172800) return fmt::format("## Identity (profile, {}h old)\n", age / 3600);
  return fmt::format("## Identity (profile, {}d old)\n", age / 86400);
}

// Returns the number of bullets written. The heading goes in first and is taken out again if no
// bullet fits, so a result of 0 leaves no heading behind.
std::size_t render_profile_block(RenderState& state, db::Database& memory_db,
                                 std::optional<std::string_view> host,
                                 std::chrono::system_clock::time_point now,
                                 std::span<const RenderCandidate* const> pinned) {
  if (!host_trusted(memory_db, host)) return 0;
  auto profile = reflection::load_profile(memory_db);
  if (!profile || util::trim(profile->profile).empty()) return 0;

  // Compared with the whole pinned list, whatever section each entry goes to.
  std::vector<std::string> pinned_texts;
  pinned_texts.reserve(pinned.size());
  for (const RenderCandidate* entry : pinned)
    pinned_texts.push_back(flatten_snippet(entry->text, kNoLimit));
  const std::vector<std::string> lines = fresh_profile_lines(profile->profile, pinned_texts);

  const std::string heading = profile_heading(profile->updated_at, now);
  // The heading must leave at least one byte over. The test also keeps the unsigned subtraction
  // below from wrapping.
  if (lines.empty() || heading.size() >= state.remaining) return 0;
  const std::size_t start = state.text.size();
  state.text += heading;
  state.remaining -= heading.size();
  std::size_t admitted = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A refused bullet doesn't end the loop, as a shorter one may still fit. The number in the id
    // is the line's index, so ids can have gaps.
    if (push_bullet(state, "- " + lines[i], fmt::format("profile:{}", i), kProfileSection, false))
      ++admitted;
  }
  if (admitted == 0) {
    state.text.resize(start);
    state.remaining += heading.size();
  } else if (state.remaining > 0) {
    state.text += '\n';
    state.remaining -= 1;
  }
  return admitted;
}

// The work log is an extra, so a database that is absent, can't be opened or lacks the table gives
// an empty list and not an error.
std::vector<std::string> load_work_log_lines(const std::optional<std::filesystem::path>& core_db,
                                             const std::optional<std::string>& project_id) {
  if (!core_db) return {};
  auto conn = sqlite::Connection::open_read_only(core_db->string());
  if (!conn) return {};
  conn->set_busy_timeout(kWorkLogBusyMs);
  const auto has_project =
      conn->query_exists("SELECT 1 FROM pragma_table_info('work_logs') WHERE name = 'project_id'");
  const bool by_project = has_project && *has_project;
  // Both variants use ?2, so the binds are the same. Without a project_id column, rows can't be
  // told apart by project: a request without a project gets them all, one with a project gets
  // none. With the column, no project matches only rows whose project is NULL or empty.
  const std::string sql = fmt::format(
      "SELECT timestamp, category, message FROM work_logs\n"
      "  WHERE category NOT IN ('tool_call','scheduler','installation')\n"
      "  AND TRIM(COALESCE(message,'')) != '' {}\n"
      "  ORDER BY id DESC LIMIT ?1",
      by_project ? "AND COALESCE(project_id, '') = ?2" : "AND ?2 = ''");
  auto rows = conn->prepare(sql);
  if (!rows || !rows->bind(1, static_cast<std::int64_t>(kWorkLogRows)) ||
      !rows->bind(2, project_id.value_or(""))) {
    return {};
  }
  std::vector<std::string> lines;
  for (;;) {
    auto more = rows->step();
    // A failing step ends the reading but keeps the lines gathered so far. Rows skipped below have
    // already used up part of the LIMIT, so fewer than five lines may come back.
    if (!more || !*more) break;
    auto timestamp = rows->read_text(0);
    auto category = rows->read_text(1);
    auto message = rows->read_text(2);
    if (!timestamp || !category || !message) continue;
    if (auto line = work_log_line(*timestamp, *category, *message))
      lines.push_back(std::move(*line));
  }
  return lines;
}

// Takes room out of the state so that blocks rendered in the meantime can't use it, and returns
// the amounts.
WorkLogReserve reserve_for_work_log(RenderState& state, std::span<const std::string> lines) {
  if (lines.empty()) return {};
  std::size_t estimate = kContinuityHeading.size();
  // The 3 stands for "- " and the line end. Two lines of 60 bytes need 21 + 2 * 63 = 147; with
  // 2000 remaining that is reserved in full, with 400 only a quarter, 100.
  for (const auto& line : lines) estimate += line.size() + 3;
  WorkLogReserve reserve;
  reserve.chars = std::min({estimate, state.remaining / 4, std::size_t{kWorkLogReserveCap}});
  // The division rounds down, so with fewer than four bullets left none is reserved.
  reserve.bullets = std::min(state.bullets_left / 4, lines.size());
  state.remaining -= reserve.chars;
  state.bullets_left -= reserve.bullets;
  return reserve;
}

// Works from state.remaining alone and knows nothing of the reserve, so reserved room counts here
// only once it has been added back to the state.
std::size_t render_continuity_block(RenderState& state, std::span<const std::string> lines) {
  if (lines.empty() || state.remaining <= kContinuityHeading.size()) return 0;
  const std::size_t start = state.text.size();
  state.text += kContinuityHeading;
  state.remaining -= kContinuityHeading.size();
  std::size_t admitted = 0;
  for (const auto& line : lines) {
    if (push_bullet(state, "- " + line, "continuity", "Where we left off", false)) ++admitted;
  }
  if (admitted == 0) state.text.resize(start);
  return admitted;
}

}  // namespace orv::memory::render

namespace orv::memory_commands {

// Each failure gives an empty result, so a caller can't tell an unknown project from a database
// that could not be read.
std::optional<std::string> gateway_project_name(const std::filesystem::path& root,
                                                std::string_view project_id) {
  auto path = project::gateway_db_path(root);
  if (!path) return std::nullopt;
  auto conn = sqlite::Connection::open_read_only(path->string());
  if (!conn) return std::nullopt;
  conn->set_busy_timeout(2000);
  auto row = conn->prepare("SELECT name FROM projects WHERE id = ?1");
  if (!row || !row->bind(1, project_id)) return std::nullopt;
  auto found = row->step();
  if (!found || !*found) return std::nullopt;
  auto name = row->read_text(0);
  if (!name) return std::nullopt;
  return std::move(*name);
}

}  // namespace orv::memory_commands
