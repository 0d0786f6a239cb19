// Indexing one skill file into the registry, and looking skills up by name.
#include "skills_executor/executor.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "config/gateway_setting.h"
#include "db/database.h"
#include "db/skills.h"
#include "skill_proposer/embed_skill.h"
#include "skills_executor/scan.h"
#include "skills_registry/registry.h"
#include "util/env.h"
#include "util/relative_path.h"
#include "util/text.h"

namespace orv::skills_executor {

namespace fs = std::filesystem;

namespace {

// Indexes skill files into the registry and an in-memory map, and finds skills by name through
// both. index_skill_file loads a file, fills in missing tools, writes the row through
// register_skill and remembers the skill. find_skill tries the registry row first, then rescans
// the folders and consults the map, with loadable deciding in both paths whether a skill may be
// handed out. Since the map is never cleared, a skill whose row could not be written can still be
// found there.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

}  // namespace

std::optional<std::string> gateway_setting(std::string_view key) {
  return config::gateway_setting(fs::path("MCP-servers") / "orv-console" / "gateway.db", key);
}

SkillsExecutor::SkillsExecutor(fs::path skills_dir, std::shared_ptr<db::Database> db)
    : skills_dir_(std::move(skills_dir)), db_(std::move(db)) {}

bool diagnostics_on() { return env::get("DEBUG").has_value(); }

std::vector<std::string> detect_required_tools(const SkillsExecutor& executor,
                                               std::string_view body) {
  auto servers = skills_registry::active_server_names(executor.db());
  // A database error yields no tools instead of a failure, so indexing goes on without detection.
  if (!servers) return {};
  const std::string haystack = util::to_lower(body);
  std::vector<std::string> found;
  for (auto& name : *servers) {
    // This is a plain substring match without word boundaries: a server called "mail" is also
    // found in a body that only says "email".
    if (haystack.find(util::to_lower(name)) != std::string::npos) found.push_back(std::move(name));
  }
  return found;
}

std::string bracketed_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += util::quoted(items[i]);
  }
  out += "]";
  return out;
}

std::string registry_file_path(const SkillsExecutor& executor, const fs::path& file) {
  return util::relative_slash_path(file, executor.skills_dir());
}

Status register_skill(SkillsExecutor& executor, const Skill& skill) {
  skills_registry::RegistryEntry entry;
  entry.name = skill.name;
  entry.description = skill.description;
  entry.version = skill.version;
  entry.file_path = registry_file_path(executor, skill.file_path);
  const fs::path stored(entry.file_path);
  // A file directly in the skills folder has the empty folder part; only a
  // path without any parent (a bare root) stores NULL.
  if (!entry.file_path.empty() && stored != stored.root_path())
    entry.directory_path = stored.parent_path().string();
  entry.required_tools = skill.required_tools;
  entry.content_hash = skill.content_hash;
  if (auto st = skills_registry::upsert_skill(executor.db(), entry); !st)
    return fail(fmt::format("Database error: {}", st.error().chain()));
  // The embedding is a convenience of search; indexing never fails for it.
  (void)skill_proposer::embed_skill(executor.db(), skill.name);
  return {};
}

Result<Skill> index_skill_file(SkillsExecutor& executor, const fs::path& path) {
  auto loaded = load_skill_file(path);
  if (!loaded) return fail(std::move(loaded).error());
  Skill skill = std::move(*loaded);
  // Detection only fills an empty list, so tools declared in the file win. It runs before
  // registration so that the row and the map entry both carry the result.
  if (skill.required_tools.empty()) {
    skill.required_tools = detect_required_tools(executor, skill.content);
    if (!skill.required_tools.empty() && diagnostics_on())
      fmt::print(stderr, "\U0001F50D Auto-detected required_tools for {}: {}\n", skill.name,
                 bracketed_list(skill.required_tools));
  }
  if (auto st = register_skill(executor, skill); !st && diagnostics_on())
    fmt::print(stderr, "\u26A0\uFE0F  Warning: Failed to register skill in DB: {}\n",
               st.error().chain());
  // Runs even when the registry write failed, which keeps the skill available to the map lookup in
  // find_skill.
  executor.remember(skill);
  return skill;
}

bool loadable(const SkillsExecutor& executor, const Skill& skill) {
  // Checked first because it needs no database query and no lifecycle state can override it.
  if (!runs_on_this_platform(skill.platforms)) return false;
  auto row = executor.db().skill_lifecycle(skill.name);
  if (!row || !*row) return true;
  // A row in state "draft" is therefore refused, while a skill without a row was already let
  // through above.
  return (*row)->lifecycle_state == "trusted";
}

Result<Skill> find_skill(SkillsExecutor& executor, std::string_view name) {
  auto row = executor.db().get_active_skill(name);
  if (row && *row) {
    fs::path file((*row)->file_path);
    // Relative paths are stored against the skills folder by registry_file_path, so they are
    // resolved against it here and not against the working folder.
    if (file.is_relative()) file = executor.skills_dir() / file;
    if (entry_exists(file)) {
      // The file is read again on each lookup, so edits made since the last indexing take effect.
      // A read error is returned at once, without falling back to the scan.
      auto indexed = index_skill_file(executor, file);
      if (!indexed) return fail(std::move(indexed).error());
      // The file may now declare another name, or the skill may not be loadable; either way the
      // search continues with the scan.
      if (indexed->name == name && loadable(executor, *indexed)) return std::move(*indexed);
    } else {
      (void)executor.db().deactivate_skill(name);
    }
  }
  // The scan result is dropped because the map may still hold skills indexed earlier, and the
  // lookup below gives the final answer.
  if (entry_exists(executor.skills_dir())) (void)scan_skill_dirs(executor);

  const auto& skills = executor.skills();
  if (auto it = skills.find(std::string(name)); it != skills.end() && loadable(executor, it->second))
    return it->second;
  std::string available;
  for (const auto& [known, skill] : skills) {
    // Skills that would be refused are left out of the suggestions, so the message names only
    // those a lookup could return; the map gives them in name order.
    if (!loadable(executor, skill)) continue;
    if (!available.empty()) available += ", ";
    available += known;
  }
  if (available.empty()) return fail(fmt::format("Skill '{}' not found", name));
  return fail(fmt::format("Skill '{}' not found. Available skills: {}", name, available));
}

}  // namespace orv::skills_executor
