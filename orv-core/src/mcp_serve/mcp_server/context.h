// The tool-execution context of orv's own MCP server: what every qc_ tool
// runs against (the vault it may disclose, the core and memory databases,
// the optional single tool of `--tool`, the brain loader and the skills
// executor), and the small services the tool handlers share.
//
// A context is built once per server process and read, never changed, by
// every request (only the skills executor changes, under its slot's lock);
// several threads may read one context at once. The brain loader is a
// handle its own subsystem fills (a context built here holds none); the
// skills executor is built here over the core database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::brain_loader {
class BrainLoader;
}
namespace orv::skills_executor {
class SkillsExecutor;
}

namespace orv::mcp_server {

// The skills executor behind the lock that makes skill look-ups run one at a
// time per context. `executor` is null when the context has no core
// database; `folder` is its skills folder.
struct SkillsSlot {
  std::filesystem::path folder;
  std::shared_ptr<skills_executor::SkillsExecutor> executor;
  mutable std::mutex lock;
};

struct ServerContext {
  // The memory vault whose memories the tools may disclose; the command or
  // the HTTP transport replaces it before serving when it chose another.
  std::string vault = "portable";
  // The brain loader over the core database; null until that subsystem lands.
  std::shared_ptr<brain_loader::BrainLoader> loader;
  // The single tool `--tool` asked for (as typed); only `tools/list` reads it.
  std::optional<std::string> tool;
  // orv-core.db; the egress audit writes here. May be null in tests of the
  // protocol alone.
  std::shared_ptr<db::Database> db;
  std::shared_ptr<SkillsSlot> skills;
  // Set by callers inside this process (the built-in tool executor, `call
  // orv-core`): they may load a skill file from anywhere and get its inline
  // commands run. MCP clients never set it.
  bool in_process = false;
  // memory.db when it opened; the memory tools fall back to `db` without it.
  std::shared_ptr<db::Database> memory_db;
  // The calling client, set per call by the dispatch: whether a token minted
  // with a vault holds the client to `vault` (the owner's token and stdio
  // clients are not held), and the name of the client's tool profile.
  bool vault_held = false;
  std::string profile = "full";
};

// A context without a single tool over the core database and, when given,
// the memory database. Fails only when a part of the context cannot be
// built (none can fail in this build).
Result<ServerContext> new_brain_loader(std::shared_ptr<db::Database> db,
                                       std::shared_ptr<db::Database> memory_db);

// The same, exposing `tool` alone in `tools/list` (kept exactly as passed).
Result<ServerContext> new_brain_loader_cli(std::string tool, std::shared_ptr<db::Database> db,
                                           std::shared_ptr<db::Database> memory_db);

// The `qc_load_skill` tool (skill_tools.h): checks that "skill_name" or
// "file_path" (a JSON string each) is given ("Either skill_name or file_path
// must be provided") and that "file_path" holds no control character, then
// loads and renders the skill.
Result<nlohmann::json> load_skill(const ServerContext& context, const nlohmann::json& arguments);

// The local gateway console's web port for the resolved project root
// (8765 when nothing sets one). Never fails.
std::uint16_t gateway_port();

// `override_path` when given, else <workspace root>/MCP-servers/orv-console/
// gateway.db. Only computed: the file is neither checked nor created.
std::filesystem::path gateway_db_path(std::optional<std::filesystem::path> override_path);

}  // namespace orv::mcp_server
