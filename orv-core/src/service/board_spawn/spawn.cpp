// Starting a board worker (see spawn.h).
#include "board_spawn/spawn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "board_spawn/child_env.h"
#include "board_spawn/claude_program.h"
#include "board_spawn/private_dirs.h"
#include "board_spawn/skill_files.h"
#include "channel/detached_launch.h"
#include "gateway/base_url.h"
#include "process/spawn.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::board::spawn {

namespace fs = std::filesystem;

namespace {

// The program that starts the worker with the allow-listed environment: the
// variables to drop are named on its command line, the values set arrive
// through the environment (never on a command line).

fs::path canonical_or_same(const fs::path& root) {
  std::error_code ec;
  // canonical() fails for a path that does not exist; the root is then used as given.
  fs::path canonical = fs::canonical(root, ec);
  return ec ? root : canonical;
}

// The Node.js program for the worker's MCP servers: the install's own
// .node/node, else the `node` on PATH that answers --version, else "node".
std::string node_command(const fs::path& project_root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(project_root, ec);
  if (ec) return "node";
  const fs::path bundled = canonical / ".node" / "node";
  if (fs::is_regular_file(bundled, ec)) return util::path_text(bundled);
  process::SpawnOptions which;
  which.argv = {"which", "node"};
  which.in = process::Stdio::null;
  which.out = process::Stdio::pipe;
  which.err = process::Stdio::null;
  auto found = process::run(which);
  if (!found || !found->status.success()) return "node";
  // Only the first line counts. Without a line break find gives npos, and substr then takes the
  // whole output.
  std::string first(util::trim(found->out.substr(0, found->out.find('\n'))));
  if (first.empty()) return "node";
  process::SpawnOptions version;
  version.argv = {first, "--version"};
  version.in = process::Stdio::null;
  version.out = process::Stdio::pipe;
  version.err = process::Stdio::null;
  auto answered = process::run(version);
  // Node.js answers with "v" and a number, so a program that exits with success but prints
  // something else is refused.
  if (!answered || !answered->status.success() || !util::trim(answered->out).starts_with("v")) return "node";
  return first;
}

std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

// Scratch tasks get the file inside their workspace. For others it goes under the project's .orv,
// named after the task, so that task "T7" uses .orv/board/mcp/T7.json and its workspace gets no
// extra file.
fs::path worker_mcp_config_path(const SpawnRequest& request) {
  if (request.task.workspace == "scratch") return request.workspace / ".mcp.json";
  return request.project_root / ".orv" / "board" / "mcp" / (request.task.id + ".json");
}

std::optional<fs::path> write_worker_mcp_config(const fs::path& project_root, const fs::path& config_path) {
  // Resolved because the worker runs in its workspace, where a path relative to the dispatcher's
  // folder would point elsewhere.
  const fs::path servers = canonical_or_same(project_root) / "MCP-servers";
  nlohmann::json members = nlohmann::json::object();
  std::optional<std::string> command;
  for (auto name : kWorkerMcpServers) {
    const fs::path entry = servers / std::string(name) / "dist" / "index.js";
    std::error_code ec;
    const auto status = fs::status(entry, ec);
    if (ec || status.type() == fs::file_type::not_found) continue;
    // Looked up at the first server found and reused for the rest, since node_command may start
    // two processes; with no server present it is not called.
    if (!command) command = node_command(project_root);
    members[std::string(name)] = {{"args", nlohmann::json::array({util::path_text(entry)})},
                                  {"command", *command}};
  }
  // No value means that worker_arguments leaves out "--mcp-config". The write failures below
  // return the same, so a worker still starts without its servers.
  if (members.empty()) return std::nullopt;
  // nlohmann::json keeps members in byte order of their keys at every level.
  const std::string text = nlohmann::json{{"mcpServers", members}}.dump(2);
  if (auto ec = create_private_dirs(project_root, config_path.parent_path())) {
    std::fprintf(stderr, "[board::spawn] could not write worker mcp config: %s\n", ec.message().c_str());
    return std::nullopt;
  }
  util::WriteOptions options;
  options.mode = 0600;
  if (auto written = util::write_file_atomically(config_path, text, options); !written) {
    std::fprintf(stderr, "[board::spawn] could not write worker mcp config: %s\n", written.error().chain().c_str());
    return std::nullopt;
  }
  return config_path;
}

// The skill body comes first and the guidance last, with a "---" line between them. An empty body,
// as after a failed read, drops the separator too.
std::string worker_system_prompt(const fs::path& project_root, std::string_view guidance) {
  const std::string& body = board_worker_prompt(project_root);
  if (body.empty()) return std::string(guidance);
  return body + "\n\n---\n\n" + std::string(guidance);
}

std::vector<std::pair<std::string, std::string>> worker_board_variables(const SpawnRequest& request) {
  const fs::path board_db = request.board_db.empty() ? request.project_root / "board.db" : request.board_db;
  // ORV_BOARD_TASK is also what pid_alive looks for in the process's environment, so renaming it
  // or changing its value breaks the recognition of running workers. For task "T7" the turn id is
  // "board:T7".
  std::vector<std::pair<std::string, std::string>> vars = {
      {"ORV_BOARD_TASK", request.task.id},
      {"ORV_TURN_ID", "board:" + request.task.id},
      {"ORV_BOARD_WORKSPACE", util::path_text(request.workspace)},
      {"ORV_BOARD_DB", util::path_text(board_db)},
      {"ORV_PROFILE", request.task.assignee.value_or("default")},
      {"ORV_TENANT", request.task.tenant_id},
      {"ORV_PROJECT_PATH", util::path_text(request.project_root)},
      {"ORV_GATEWAY_URL", gateway::base_url(project::Root{request.project_root})},
  };
  // The token goes into the environment and not into worker_arguments, because a command line can
  // be read by other processes.
  if (request.write_token) vars.emplace_back("ORV_BOARD_WRITE_TOKEN", *request.write_token);
  return vars;
}

std::vector<std::string> worker_arguments(const SpawnRequest& request, const std::string& system_prompt,
                                          const std::optional<fs::path>& mcp_config) {
  // Read once and handed to both permission_flags and tool_flags; two different values would break
  // the prefix match below.
  const bool skip = skip_permissions_requested();
  std::vector<std::string> args = {"-p", "--model", request.model, "--output-format", "stream-json", "--verbose"};
  const auto permission = permission_flags(skip);
  args.insert(args.end(), permission.begin(), permission.end());
  // The prompt stands before the tool lists, whose names are separate words, so that it cannot be
  // taken for one more tool name.
  args.insert(args.end(), {"--append-system-prompt", system_prompt, request.prompt});
  auto tools = tool_flags(worker_tool_policy(request.task, request.project_root, request.core_db), skip);
  // The permission words lead the tool words; they are placed above.
  std::size_t skip_words = 0;
  // Counts the leading words that tool_flags shares with `permission`, so they are not given
  // twice: 2 for "--permission-mode acceptEdits", 1 for the skip flag. What remains starts at
  // "--allowed-tools".
  while (skip_words < permission.size() && skip_words < tools.size() && tools[skip_words] == permission[skip_words]) {
    ++skip_words;
  }
  args.insert(args.end(), tools.begin() + static_cast<std::ptrdiff_t>(skip_words), tools.end());
  if (mcp_config) args.insert(args.end(), {"--mcp-config", util::path_text(*mcp_config)});
  return args;
}

// The checks that can refuse the start come before the log is opened, so a missing program or
// token does not truncate the log of an earlier run.
Result<std::uint32_t> spawn_worker(const SpawnRequest& request) {
  const std::string program = find_claude_bin();
  if (!claude_available(program)) return fail(claude_not_found_message(program));
  if (!request.write_token || request.write_token->empty()) {
    return fail("spawn_worker: no write token for " + request.task.id);
  }

  if (auto ec = create_private_dirs(request.project_root, request.log_path.parent_path())) {
    return fail(Error(ec.message()));
  }
  // O_TRUNC starts the log afresh on each run, and O_NOFOLLOW refuses a symbolic link as the last
  // path component. The mode applies only to a newly created file and is cut by the umask, so
  // fchmod sets 0600 on an existing one as well.
  const int log = ::open(request.log_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (log < 0) return fail(Error(os_error_text(errno)).context("create log " + request.log_path.string()));
  ::fchmod(log, 0600);

  // Used only for the warning; worker_arguments reads the switch again for the flags.
  const bool skip = skip_permissions_requested();
  if (skip) {
    std::fprintf(stderr,
                 "[board::spawn] warning: ORV_BOARD_WORKER_SKIP_PERMISSIONS is on — worker for %s runs with "
                 "--dangerously-skip-permissions\n",
                 request.task.id.c_str());
  }

  const std::string system_prompt = worker_system_prompt(request.project_root, request.guidance);
  // An empty result is not an error here: the start goes on without "--mcp-config".
  const auto mcp_config = write_worker_mcp_config(request.project_root, worker_mcp_config_path(request));
  const auto args = worker_arguments(request, system_prompt, mcp_config);

  // The worker's whole environment: what the allow-list lets through of the
  // dispatcher's, then the board variables.
  channel::DetachedLaunch launch;
  launch.argv = {program};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.cwd = request.workspace;
  launch.in_fd = -1;
  // Output and errors share one descriptor, so they land in the log in the order written and do
  // not overwrite each other.
  launch.out_fd = log;
  launch.err_fd = log;
  launch.env = worker_environment(current_environment(), worker_board_variables(request));
  launch.env_is_whole = true;

  // The log is closed right after the launch on both outcomes, because this process writes nothing
  // to it.
  auto started = channel::launch_detached(launch);
  ::close(log);
  if (!started) return fail(Error(os_error_text(started.error())).context("spawn claude CLI worker"));
  return static_cast<std::uint32_t>(*started);
}

}  // namespace orv::board::spawn
