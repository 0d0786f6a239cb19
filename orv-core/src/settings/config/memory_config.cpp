// Finding and reading memory.toml, and the lookups built on it.
#include "config/memory_config.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "config/extraction_override.h"
#include "config/gateway_setting.h"
#include "config/home_paths.h"
#include "config/toml_record.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::config::memory_config {
namespace {
namespace fs = std::filesystem;

// The error_code overload makes a failed lookup, such as one in a folder that may not be searched,
// count as "not there" instead of throwing. Anything of that name counts, even a folder.
bool has_memory_toml(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "memory.toml", ec);
}

// The flag is shared by the whole process and not kept per path, so after the first failure a
// different broken file prints nothing. Threads that fail at the same time wait here until the
// notice is out.
void print_parse_notice_once(const fs::path& path, const std::string& error) {
  static std::once_flag printed;
  std::call_once(printed, [&] {
    const std::string text = fmt::format(
        "[memory-config] {} DOES NOT PARSE — every setting in it is being ignored and defaults "
        "are in effect. Most callers discard this error, so this line is the only notice you "
        "get.\n[memory-config]   {}\n",
        util::path_text(path), error);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  });
}


}  // namespace

std::string default_reranker() { return "on"; }

Result<MemoryConfig> MemoryConfig::load() {
  const fs::path path = resolve_memory_root() / "memory.toml";
  const auto text = util::read_file(path);
  // Having no readable text is not an error: the caller gets a config with every section absent.
  if (!text) return MemoryConfig{};
  auto config = toml_record::from_text<MemoryConfig>(*text);
  if (config) return *std::move(config);
  // The description needs the source text as well as the error, because it quotes the failing
  // line.
  const std::string description = toml_record::describe(config.error(), *text);
  print_parse_notice_once(path, description);
  return fail(description);
}

fs::path resolve_memory_root() {
  const auto memory_root = env::get("ORV_MEMORY_ROOT");
  const auto project = env::get("ORV_PROJECT_PATH");
  const fs::path workspace = workspace_dir();
  const auto home = home_text();

  // The order of the pushes is the order of preference, as the loop returns the first folder that
  // holds the file.
  std::vector<fs::path> candidates;
  if (memory_root) candidates.emplace_back(expand_home(*memory_root));
  if (project) candidates.emplace_back(*project);
  candidates.push_back(workspace);
  candidates.push_back(home ? fs::path(*home) / ".orv" : fs::path(".orv"));
  for (const fs::path& candidate : candidates) {
    if (has_memory_toml(candidate)) return candidate;
  }
  // ORV_MEMORY_ROOT is passed over here, so a folder named by it wins just when it holds the file.
  return project ? fs::path(*project) : workspace;
}

std::optional<fs::path> memory_toml_path() {
  fs::path path = resolve_memory_root() / "memory.toml";
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

fs::path workspace_root(const MemoryConfig& config) {
  // The default text (what a seeded memory.toml holds) means the default
  // folder, found the same way as without the file: otherwise seeding a
  // workspace named by ORV_MEMORY_ROOT, or the one under the home folder,
  // would move the workspace to the current folder's.
  if (config.workspace && config.workspace->root != WorkspaceConfig{}.root)
    return fs::path(expand_home(config.workspace->root));
  return workspace_dir();
}

fs::path gateway_db_path() {
  return resolve_memory_root() / "MCP-servers" / "orv-console" / "gateway.db";
}

// Each source is asked only when those before it gave nothing, so the gateway database is not
// opened while an override or a non-blank variable is in force.
std::string extractor_provider(const MemoryConfig& config) {
  if (auto forced = extraction_provider_override()) return *std::move(forced);
  if (const auto value = env::get("ORV_MEMORY_EXTRACTION_PROVIDER")) {
    std::string name = util::to_lower(util::trim(*value));
    if (!name.empty()) return name;
  }
  if (const auto setting = gateway_setting(gateway_db_path(), "memory_extractor_provider")) {
    return util::to_lower(*setting);
  }
  // A present table ends the search even when its provider is empty, so the result can be "" and
  // "auto" needs the table to be absent.
  if (config.extraction) return config.extraction->provider;
  return "auto";
}

}  // namespace orv::config::memory_config
