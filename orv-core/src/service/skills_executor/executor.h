// The skills executor: the skills folder, the core database and the skills
// indexed so far by name. It indexes one skill file into the registry,
// looks skills up by name and (scan.h) walks the skill folders.
//
// An executor is used by one caller at a time: every operation taking it may
// change its map. The Database itself is thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills_executor/skill_file.h"
#include "skills_registry/skills_folder.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skills_executor {

// The skills folder of the install (skills_registry/skills_folder.h).
using skills_registry::skills_dir;

// The setting `key` of the gateway's database, MCP-servers/orv-console/
// gateway.db below the working folder, read-only; nothing on any failure.
std::optional<std::string> gateway_setting(std::string_view key);

class SkillsExecutor {
 public:
  SkillsExecutor(std::filesystem::path skills_dir, std::shared_ptr<db::Database> db);

  const std::filesystem::path& skills_dir() const { return skills_dir_; }
  db::Database& db() const { return *db_; }
  // Every skill indexed by this executor, by exact name; an index of a file
  // whose name is present replaces the entry. Never cleared.
  const std::map<std::string, Skill>& skills() const { return skills_; }
  void remember(const Skill& skill) { skills_.insert_or_assign(skill.name, skill); }

 private:
  std::filesystem::path skills_dir_;
  std::shared_ptr<db::Database> db_;
  std::map<std::string, Skill> skills_;
};

// Whether diagnostics go to standard error: DEBUG set to any UTF-8 value.
bool diagnostics_on();

// The active MCP servers (in the order the database gives them) whose
// lower-cased name occurs in the lower-cased body; empty on a database error.
std::vector<std::string> detect_required_tools(const SkillsExecutor& executor,
                                               std::string_view body);

// `items` as ["a", "b"]: each in double quotes, joined by ", ".
std::string bracketed_list(const std::vector<std::string>& items);

// The registry row's file_path for a skill file: relative to the skills
// folder when the file lies below it, else the whole path.
std::string registry_file_path(const SkillsExecutor& executor, const std::filesystem::path& file);

// Writes the skill's registry row, then refreshes its description embedding
// (whose failure is ignored). A failed write is "Database error: {}".
Status register_skill(SkillsExecutor& executor, const Skill& skill);

// Reads and indexes one file: front matter, name, hash, detected tools, the
// registry row and the map entry. A failed registry write is only a
// diagnostic; read and front-matter errors are returned.
Result<Skill> index_skill_file(SkillsExecutor& executor, const std::filesystem::path& path);

// Whether an indexed skill may be handed out here: it runs on this platform
// and its registry row is trusted (a NULL state, a missing row or an
// unreadable one count as trusted).
bool loadable(const SkillsExecutor& executor, const Skill& skill);

// The loadable skill of that exact name: the registry row's file indexed
// again, else (a row whose file is gone is deactivated first) the map after
// a rescan. Fails with "Skill '{}' not found. Available skills: {}" or, with
// nothing to offer, "Skill '{}' not found".
Result<Skill> find_skill(SkillsExecutor& executor, std::string_view name);

}  // namespace orv::skills_executor
