// Migrations 102 to 108 of the core file: the time zone of a scheduled task,
// the circles and their receipts, the brand connectors, and the clean-ups of
// routing data that end with the retirement of the old "hello" help skill.
//
// 102 to 105 also run again as repairs on files whose version is past them,
// so each of them is safe on a second run.
#include "db/migrations/m102_108.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "db/core_path.h"
#include "db/migrations/m015_070_steps.h"
#include "db/migrations/migrations.h"
#include "db/migrations/script.h"
#include "util/text.h"

namespace orv::db {

namespace fs = std::filesystem;

using migration_steps::batch_then_version;
using migration_steps::version_row;

namespace {

struct Entry {
  int version;
  std::string_view message;
};

constexpr std::array kMessages = {
    Entry{102, "Migration 102: scheduled_tasks.timezone"},
    Entry{103, "Migration 103: circles (PLAN-SHARED-ORV C0)"},
    Entry{104, "Migration 104: circle receipts (PLAN-SHARED-ORV C4)"},
    Entry{105, "Migration 105: brand connectors registered inactive"},
    Entry{106, "Migration 106: bare 'hello world' skill trigger dropped"},
    Entry{107, "Migration 107: noaa weather on for everyone"},
    Entry{108, "Migration 108: hello help skill retired"},
};

}  // namespace

std::string_view migration_message_102_108(int version) {
  for (const auto& e : kMessages)
    if (e.version == version) return e.message;
  return {};
}

Status run_migration_102(Connection& c) {
  if (auto st = add_column_if_missing(c, "scheduled_tasks", "timezone", "TEXT"); !st) return st;
  return version_row(c, 102);
}

Status run_migration_103(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS circles (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '',
    founder_user_id TEXT NOT NULL DEFAULT '',
    epoch INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S','now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S','now'))
);
CREATE TABLE IF NOT EXISTS circle_members (
    circle_id TEXT NOT NULL REFERENCES circles(id),
    user_id TEXT NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL DEFAULT 'member',
    added_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S','now')),
    removed_at TEXT,
    PRIMARY KEY (circle_id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_circle_members_user ON circle_members (user_id);
)sql",
                            103);
}

// Ids and shapes only: a receipt never holds message text, fact text or
// answer values.
Status run_migration_104(Connection& c) {
  return batch_then_version(c, R"sql(
CREATE TABLE IF NOT EXISTS circle_receipts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    circle_id TEXT NOT NULL,
    at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S','now')),
    ref TEXT NOT NULL DEFAULT '',
    outcome TEXT NOT NULL DEFAULT '',
    chunks TEXT NOT NULL DEFAULT '[]',
    tools_available INTEGER NOT NULL DEFAULT 0,
    qtype TEXT NOT NULL DEFAULT '',
    shape_keys TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_circle_receipts_kind_at ON circle_receipts (kind, at);
CREATE INDEX IF NOT EXISTS idx_circle_receipts_circle ON circle_receipts (circle_id, at);
)sql",
                            104);
}

// Every install holds a row for each brand connector, since the brand
// command switches on exactly the names a brand lists and fails on a name
// without a row. They stay off (brand stacks only); OR IGNORE keeps a row an
// install already has, switched on or not.
Status run_migration_105(Connection& c) {
  return batch_then_version(c, R"sql(
INSERT OR IGNORE INTO mcp_servers
    (name, command, args, connection_type, lifecycle_type, session_config, active, description)
VALUES
    ('nhtsa', 'node', '["MCP-servers/nhtsa/index.js"]', 'stdio', 'ephemeral', '{"requires_session": false}', 0,
     'Brand connector: NHTSA vPIC VIN decode and model-level recalls (public, no key). Turned on by orv-core brand apply-connectors on a brand stack.'),
    ('noaa', 'node', '["MCP-servers/noaa/index.js"]', 'stdio', 'ephemeral', '{"requires_session": false}', 0,
     'Brand connector: National Weather Service forecast and active alerts by US zip (public, no key). Turned on by orv-core brand apply-connectors on a brand stack.'),
    ('demo-booking', 'node', '["MCP-servers/demo-booking/index.js"]', 'stdio', 'ephemeral', '{"requires_session": false}', 0,
     'Brand connector: DEMO calendar over the brand folder''s people/people.toml; bookings in $ORV_DATA_DIR/brand-bookings.json. Turned on by orv-core brand apply-connectors on a brand stack.'),
    ('demo-secure-link', 'node', '["MCP-servers/demo-secure-link/index.js"]', 'stdio', 'ephemeral', '{"requires_session": false}', 0,
     'Brand connector: links to MOCK secure pages on the relay; never takes payment data. Turned on by orv-core brand apply-connectors on a brand stack.');
)sql",
                            105);
}

Status run_migration_106(Connection& c) {
  return batch_then_version(c,
                            "DELETE FROM intent_mappings WHERE lower(keyword) = 'hello world' "
                            "AND tool_name IN ('qc_load_skill', 'ld4_load_skill');",
                            106);
}

// Without a 'noaa' row the tools are not inserted; the keywords are, and the
// orphan clean-up after the migrations removes them again.
Status run_migration_107(Connection& c) {
  return batch_then_version(c, R"sql(
UPDATE mcp_servers SET active = 1 WHERE name = 'noaa';
INSERT OR IGNORE INTO tools (server_id, name, description, input_schema)
    SELECT id, 'forecast',
           'Daily weather forecast for a US zip from the National Weather Service (public): per day the date, low_f, high_f and a short summary, about 7 days. If the person names a town, pass that town''s zip (e.g. Ann Arbor, MI is 48104); for "here" or "home", use their zip from memory or ask.',
           '{"type":"object","properties":{"zip":{"type":"string","description":"US 5-digit zip code, e.g. 48104"}},"required":["zip"],"additionalProperties":false}'
    FROM mcp_servers WHERE name = 'noaa';
INSERT OR IGNORE INTO tools (server_id, name, description, input_schema)
    SELECT id, 'alerts',
           'Active National Weather Service alerts (warnings, watches, advisories) for a US zip: event, severity, headline, ends. An empty list means no active alerts there now.',
           '{"type":"object","properties":{"zip":{"type":"string","description":"US 5-digit zip code, e.g. 48104"}},"required":["zip"],"additionalProperties":false}'
    FROM mcp_servers WHERE name = 'noaa';
INSERT OR IGNORE INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES
    ('weather', 'noaa', 'forecast', 20),
    ('forecast', 'noaa', 'forecast', 20),
    ('weather tomorrow', 'noaa', 'forecast', 25),
    ('weather alert', 'noaa', 'alerts', 25),
    ('weather alerts', 'noaa', 'alerts', 25),
    ('storm warning', 'noaa', 'alerts', 25);
)sql",
                            107);
}

namespace {

// The rows that let the router load the old help skill. tool_parameters is
// free text: json_extract is asked only of valid JSON, since it fails the
// whole statement on anything else.
constexpr std::string_view kRetireHelloRows = R"sql(
DELETE FROM intent_mappings
WHERE tool_name IN ('qc_load_skill', 'ld4_load_skill')
  AND CASE WHEN json_valid(tool_parameters) THEN json_extract(tool_parameters, '$.skill_name') END
      IN ('hello', 'qo-hello');
DELETE FROM skills_registry WHERE name IN ('hello', 'qo-hello');
)sql";

// Whether one of the first ten lines of SKILL.md names the skill "hello".
bool names_hello_skill(std::string_view text) {
  for (int line = 0; line < 10 && !text.empty(); ++line) {
    auto end = text.find('\n');
    std::string_view current = text.substr(0, end);
    if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
    if (util::trim(current) == "name: hello") return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Renames `from` into `archive` under the first free name of "hello",
// "hello-2", "hello-3", ... The rename itself refuses to replace an entry,
// so a name taken between the look and the move is passed over instead of
// overwritten (a plain rename would replace an empty folder).
std::expected<fs::path, std::error_code> move_into_archive(const fs::path& from,
                                                           const fs::path& archive) {
  std::error_code ec;
  fs::create_directories(archive, ec);
  if (ec) return std::unexpected(ec);
  for (unsigned n = 1;; ++n) {
    fs::path target = archive / (n == 1 ? std::string("hello") : fmt::format("hello-{}", n));
    // Any entry counts as taken, a dangling link included.
    auto kind = fs::symlink_status(target, ec).type();
    if (kind == fs::file_type::none) return std::unexpected(ec);
    if (kind != fs::file_type::not_found) continue;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return target;
    const int err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL && err != ENOSYS)
      return std::unexpected(std::error_code(err, std::system_category()));
    // A file system without the no-replace rename: the look above decides.
    fs::rename(from, target, ec);
    if (ec) return std::unexpected(ec);
    return target;
  }
}

// Moves the installed old help skill out of the skill folder so a skill sync
// cannot register it again. Best effort: nothing here fails the migration.
void retire_hello_skill_folder(Connection& c) {
  auto file = c.query_optional_text("SELECT file FROM pragma_database_list WHERE name = 'main'");
  if (!file || !*file || (*file)->empty()) return;
  const fs::path db_file(**file);
  if (db_file.filename() != kCoreDbFileName) return;
  const fs::path root = db_file.parent_path();
  const fs::path skill = root / "skills" / "orv-core" / "hello";

  auto text = read_text_file(skill / "SKILL.md");
  // Another skill living in that folder is left alone.
  if (!text || !names_hello_skill(*text)) return;

  auto moved = move_into_archive(skill, root / "archive" / "disabled-skills");
  if (!moved) {
    fmt::print(stderr, "[migration 108] could not move the hello skill folder aside: {}\n",
               moved.error().message());
    return;
  }
  debug_after_commit(
      fmt::format("Migration 108: hello skill folder moved to {}", util::path_text(*moved)));
}

}  // namespace

Status run_migration_108(Connection& c) {
  if (auto st = c.execute_batch(kRetireHelloRows); !st) return st;
  if (auto st = record_version(c, 108); !st) return st;
  retire_hello_skill_folder(c);
  debug_after_commit(std::string(migration_message_102_108(108)));
  return {};
}

}  // namespace orv::db
