// The registry listing and the skill-console listing.
#include "skill_commands/listings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/skills.h"
#include "skill_commands/console_rows.h"
#include "sqlite/sqlite.h"
#include "sqlite/uri.h"
#include "user_time/user_time.h"
#include "util/json_instances.h"

namespace orv::skill_commands {
namespace fs = std::filesystem;
namespace {

// Builds the two listings and hands each to a TextSink as one finished text. The registry listing
// formats records from db::Database. The console listing opens gateway.db, tries to attach the
// core database, picks one of two joins by the result, turns the rows into JSON objects and either
// dumps those or formats them line by line. Since output comes last, a failed query or a bad row
// leaves nothing written.
constexpr std::string_view kCoreScheduleJoin =
    "LEFT JOIN core.scheduled_tasks t ON t.name = 'skill:' || s.name";
// An always empty table with the columns the query names, so t.schedule and t.timezone still
// resolve but are NULL, and COALESCE falls back to the skill's own schedule.
constexpr std::string_view kNoScheduleJoin =
    "LEFT JOIN (SELECT NULL AS name, NULL AS schedule, NULL AS timezone WHERE 0) t ON 0";

// Both joins use the alias t, so the column list is the same either way. A skill with several
// bindings gives one row for each of them.
std::string console_select(bool with_core, bool all) {
  return fmt::format(
      "SELECT s.id, s.name, s.display_name, s.is_active, s.delivery_mode, s.prefer_model, "
      "s.history_window, s.ephemeral, COALESCE(t.schedule, s.schedule_cron) AS schedule_cron, "
      "t.timezone AS schedule_timezone, s.created_at, b.conversation_id\n"
      "FROM skills_meta s\n"
      "LEFT JOIN skill_console_bindings b ON b.skill_id = s.id\n"
      "{}\n{}ORDER BY s.id ASC",
      with_core ? kCoreScheduleJoin : kNoScheduleJoin, all ? "" : "WHERE s.is_active = 1\n");
}

// Attaches <project>/orv-core.db read-only as "core"; true when it is there
// and holds scheduled_tasks. Any failure only means no schedule join.
bool attach_core(sqlite::Connection& gateway, const fs::path& core_path) {
  std::error_code ec;
  if (!fs::exists(core_path, ec)) return false;
  // A file URI in ATTACH is understood only if the connection was opened with the URI flag, which
  // console_list passes.
  if (!gateway.execute("ATTACH DATABASE ?1 AS core", sqlite::read_only_uri(core_path.string())))
    return false;
  // The table is looked up first because a join on a missing one would make the whole statement
  // fail to prepare.
  auto found = gateway.query_exists(
      "SELECT 1 FROM core.sqlite_master WHERE type = 'table' AND name = 'scheduled_tasks'");
  return found && *found;
}

// Null when the key is absent or its value is JSON null or another non-string. The pointer refers
// into `row` and lasts only as long as that value is unchanged.
const std::string* text_member(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string text_or(const nlohmann::json& row, const char* key, std::string_view fallback) {
  const std::string* text = text_member(row, key);
  return text ? *text : std::string(fallback);
}

bool flag(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Turns one row into one line. The optional parts bring their own leading space, so an absent one
// leaves no gap: "(telegram)" against "(console cron=0 8 * * * (UTC) model=small-model
// ephemeral)".
std::string console_line(const nlohmann::json& row, const std::string& user_zone) {
  std::string schedule;
  if (const std::string* cron = text_member(row, "schedule_cron")) {
    // UTC is shown when no timezone came with the row, which covers a skill's own schedule as well
    // as a task without a zone. "@user" is replaced by the user's zone label.
    std::string zone = " (UTC)";
    if (const std::string* tz = text_member(row, "schedule_timezone"))
      zone = fmt::format(" ({})", *tz == "@user" ? user_zone : *tz);
    schedule = fmt::format(" cron={}{}", *cron, zone);
  }
  std::string model;
  if (const std::string* m = text_member(row, "prefer_model")) model = " model=" + *m;
  return fmt::format("  {} [{}] {} — {} ({}{}{}{}) → {}\n", flag(row, "is_active") ? "●" : "○",
                     row.contains("id") ? row["id"].dump() : "null", text_or(row, "name", ""),
                     text_or(row, "display_name", ""), text_or(row, "delivery_mode", "console"),
                     schedule, model, flag(row, "ephemeral") ? " ephemeral" : "",
                     text_or(row, "conversation_id", "(no tab)"));
}

}  // namespace

Status list_skills(db::Database& db, bool detailed, std::optional<std::string_view> filter,
                   const TextSink& out) {
  auto skills = filter ? db.search_active_skills(*filter) : db.list_active_skills();
  if (!skills) return fail(skills.error());
  if (skills->empty())
    return filter ? write_line(out, fmt::format("No skills found matching \"{}\".", *filter))
                  : write_line(out, "No skills installed.");
  std::string text = fmt::format("📚 Available Skills ({}):\n", skills->size());
  for (const db::SkillRecord& skill : *skills) {
    if (!detailed) {
      text += fmt::format("  - {}: {}\n", skill.name, skill.description);
      continue;
    }
    text += fmt::format("  📌 {} (v{})\n     {}\n     Path: {}\n", skill.name, skill.version,
                        skill.description, skill.file_path);
    if (!skill.required_tools.empty())
      text += fmt::format("     Requires: {}\n", fmt::join(skill.required_tools, ", "));
    text += "\n";
  }
  // The text already ends in a newline, so it goes to the sink directly and not through
  // write_line.
  return out(text);
}

Status console_list(const fs::path& project, bool json, bool all, const TextSink& out) {
  const fs::path gateway_path = project / "MCP-servers" / "orv-console" / "gateway.db";
  std::error_code ec;
  // A missing gateway.db is a normal state and returns the sink's status, not an error.
  if (!fs::exists(gateway_path, ec))
    return json ? write_line(out, "[]")
                : write_line(out, fmt::format("gateway.db not found at {} — no skill console skills yet.",
                                              gateway_path.string()));
  // The gateway's own file, opened as it opens it; nothing here writes.
  auto gateway = sqlite::Connection::open(gateway_path.string(), sqlite::kReadWrite | sqlite::kUri);
  if (!gateway) return fail(gateway.error());
  // Makes a query wait for a lock held by another connection instead of failing at once.
  gateway->set_busy_timeout(2000);
  // Has to come before prepare, because the SQL may name core.scheduled_tasks.
  const bool with_core = attach_core(*gateway, project / "orv-core.db");

  auto st = gateway->prepare(console_select(with_core, all));
  if (!st) return fail(st.error());
  auto rows = console_rows(*st);
  if (!rows) return fail(rows.error());

  // Stands before the check for no rows, so that JSON callers get "[]" and not a sentence.
  if (json) return write_line(out, nlohmann::json(*rows).dump(2));
  if (rows->empty())
    return write_line(out, fmt::format("No skill console skills{}.", all ? "" : " (active)"));
  const std::string user_zone = user_time::user_tz().label();
  std::string text = fmt::format("🤖 Skill Console skills ({}):\n", rows->size());
  for (const nlohmann::json& row : *rows) text += console_line(row, user_zone);
  return out(text);
}

}  // namespace orv::skill_commands
