// The agent-session and continuity-turn records of a prompt.
#include "prompt_hook/continuity_turn.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include "continuity/channels.h"
#include "continuity/resolver.h"
#include "db/database.h"
#include "memory_flush/transcript_check.h"
#include "project/gateway_db_path.h"
#include "prompt_hook/continuity_slo.h"
#include "prompt_hook/hook_host.h"
#include "sqlite/sqlite.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

namespace fs = std::filesystem;
using continuity::Surface;
using nlohmann::json;

constexpr std::uintmax_t kTouchedReadBytes = 4194304;
constexpr std::size_t kMaxTouched = 40;
constexpr int kGatewayBusyMs = 5000;

struct HostRow {
  std::array<std::string_view, 2> needles;
  std::string_view host;
};
// First match wins; a second needle of "" stands for none.
constexpr std::array<HostRow, 8> kHosts = {{
    {{"/.cursor/", ""}, "cursor"},
    {{"/.codex/", ""}, "codex-cli"},
    {{"/.gemini/", ""}, "gemini-cli"},
    {{"/.aider/", ".aider.chat.history.md"}, "aider"},
    {{"/open-interpreter/", "/.openinterpreter/"}, "open-interpreter"},
    {{"/.config/zed/", "/.zed/"}, "zed"},
    {{"/.continue/", ""}, "continue-dev"},
    {{"/.claude/", ""}, "claude-code"},
}};

struct SurfaceRow {
  std::array<std::string_view, 2> needles;
  Surface surface;
};
// Not the host table in another form: other texts, another order.
constexpr std::array<SurfaceRow, 9> kSurfaces = {{
    {{"/.cursor/", ""}, Surface::CursorHook},
    {{"/.claude/", "claude-projects"}, Surface::ClaudeCodeHook},
    {{"/.codex/", "codex-projects"}, Surface::Codex},
    {{"/.gemini/", "gemini-projects"}, Surface::Gemini},
    {{"/.aider/", ".aider.chat.history"}, Surface::Aider},
    {{"/open-interpreter/", "/.openinterpreter/"}, Surface::OpenInterpreter},
    {{"/.config/zed/", "/.zed/"}, Surface::Zed},
    {{"/.continue/", ""}, Surface::ContinueDev},
    {{"/JetBrains/", ""}, Surface::Jetbrains},
}};

bool contains_any(std::string_view path, const std::array<std::string_view, 2>& needles) {
  for (std::string_view needle : needles) {
    if (!needle.empty() && path.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

void write_stderr(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

void debug_log(const std::string& line) {
  if (env::is_set("DEBUG")) write_stderr(line);
}

std::optional<std::string> string_member(const json& hook, const char* key) {
  if (!hook.is_object()) return std::nullopt;
  auto it = hook.find(key);
  if (it == hook.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The last 4 MiB of the transcript as strict UTF-8, or nothing.
std::optional<std::string> read_touched_window(const fs::path& path) {
  const fs::path home(env::get("HOME").value_or(""));
  if (memory_flush::transcript_refusal(path, home)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  const std::uintmax_t start = ec || size < kTouchedReadBytes ? 0 : size - kTouchedReadBytes;
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return std::nullopt;
  // Read in one piece: this runs on every prompt, on the hook's budget.
  std::string bytes;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad() || !util::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::string relative_to(std::string_view path, std::string_view cwd) {
  if (cwd.empty() || !path.starts_with(cwd)) return std::string(path);
  path.remove_prefix(cwd.size());
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

}  // namespace

std::string_view host_from_transcript_path(std::string_view path) {
  for (const auto& row : kHosts) {
    if (contains_any(path, row.needles)) return row.host;
  }
  return "unknown";
}

Surface surface_from_transcript_path(std::optional<std::string_view> path) {
  if (!path) return Surface::Cli;
  for (const auto& row : kSurfaces) {
    if (contains_any(*path, row.needles)) return row.surface;
  }
  return Surface::Cli;
}

std::vector<std::string> touched_files_from_transcript(const fs::path& transcript,
                                                       std::string_view cwd) {
  std::vector<std::string> files;
  const auto text = read_touched_window(transcript);
  if (!text) return files;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    if (line.find("\"tool_use\"") == std::string_view::npos) continue;
    auto record = util::parse_json(line);
    if (!record || !record->is_object()) continue;
    const auto message = record->find("message");
    if (message == record->end() || !message->is_object()) continue;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_array()) continue;
    for (const json& block : *content) {
      if (!block.is_object()) continue;
      const auto type = string_member(block, "type");
      const auto name = string_member(block, "name");
      if (type != "tool_use" || (name != "Write" && name != "Read" && name != "Edit")) continue;
      const auto input = block.find("input");
      if (input == block.end()) continue;
      const auto path = string_member(*input, "file_path");
      if (!path) continue;
      std::string file = relative_to(*path, cwd);
      if (file.empty() || std::ranges::find(files, file) != files.end()) continue;
      files.push_back(std::move(file));
      if (files.size() >= kMaxTouched) return files;
    }
  }
  return files;
}

std::vector<std::string> hook_touched_files(const json& hook,
                                            std::span<const std::string> recent_names) {
  std::vector<std::string> files;
  if (const auto transcript = string_member(hook, "transcript_path")) {
    files = touched_files_from_transcript(*transcript, string_member(hook, "cwd").value_or(""));
  }
  for (const std::string& name : recent_names) {
    if (std::ranges::find(files, name) == files.end()) files.push_back(name);
  }
  return files;
}

void record_agent_session(db::Database* core, const json& hook,
                          std::span<const std::string> touched) {
  const auto session = string_member(hook, "transcript_path");
  if (!session || session->empty()) return;
  const std::string_view host = host_from_transcript_path(*session);
  const std::string cwd = string_member(hook, "cwd").value_or("");
  std::string touched_json = "[]";
  try {
    touched_json = json(std::vector<std::string>(touched.begin(), touched.end())).dump();
  } catch (const json::exception&) {
    touched_json = "[]";
  }
  if (core == nullptr) {
    debug_log("[session-contract] no orv-core.db handle \u2014 session not recorded");
    return;
  }
  if (auto done = core->upsert_agent_session(*session, host, cwd, touched_json); !done) {
    debug_log(
        fmt::format("[session-contract] upsert_agent_session failed: {}", done.error().message()));
  }
}

void record_agent_session(const HookHost& host, const json& hook,
                          std::span<const std::string> touched) {
  record_agent_session(host.core_db.get(), hook, touched);
}

Status record_user_turn(const fs::path& root, db::Database* core,
                        continuity::resolver::ResolverCache& cache, std::string_view prompt,
                        const json& hook) {
  if (util::trim(prompt).empty()) return {};

  std::optional<std::string> principal =
      cache.lookup(Surface::Cli, continuity::resolver::kInstallOwnerExternalId);
  if (!principal) {
    if (core == nullptr) {
      write_stderr("[continuity 1.5 trace] brain_db (orv-core.db) handle is None \u2014 skipping");
      return {};
    }
    principal = self_principal_id(*core);
    if (!principal) {
      write_stderr(
          "[continuity 1.5 trace] self-principal not found in orv-core.db \u2014 skipping");
      return {};
    }
    cache.insert(Surface::Cli, continuity::resolver::kInstallOwnerExternalId, *principal);
  }

  const auto transcript = string_member(hook, "transcript_path");
  const Surface surface = surface_from_transcript_path(transcript);
  const auto session_id = string_member(hook, "session_id");

  auto path = gateway_db_path_checked(root);
  if (!path) return fail(path.error());

  std::error_code ec;
  const auto status = fs::status(*path, ec);
  const bool exists = !ec && fs::exists(status);
  const bool writable =
      exists && (status.permissions() & (fs::perms::owner_write | fs::perms::group_write |
                                         fs::perms::others_write)) != fs::perms::none;
  debug_log(fmt::format("[continuity 1.5 trace] gw_db_path={} exists={} writable={} state.root={}",
                        util::path_text(*path), exists, writable, util::path_text(root)));
  if (!exists) return {};

  auto conn = sqlite::Connection::open(
      path->native(), sqlite::kReadWrite | sqlite::kCreate | sqlite::kUri | sqlite::kNoMutex);
  if (!conn) return fail(conn.error());
  conn->set_busy_timeout(kGatewayBusyMs);

  continuity::channels::Turn turn;
  turn.principal_id = std::move(*principal);
  turn.surface = surface;
  turn.surface_external_id = session_id;
  turn.role = continuity::channels::Role::User;
  turn.content = std::string(prompt);
  turn.occurred_at = std::chrono::system_clock::now();
  if (auto recorded = continuity::channels::record_turn(*conn, turn); !recorded) {
    return fail(recorded.error());
  }
  return {};
}

void record_continuity_turn(const fs::path& root, db::Database* core,
                            continuity::resolver::ResolverCache& cache, ContinuitySlo& slo,
                            std::string_view prompt, const json& hook) {
  const auto started = std::chrono::steady_clock::now();
  const Status done = record_user_turn(root, core, cache, prompt, hook);
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count());
  slo.record_turn_timing(ms);
  if (done) {
    write_stderr(fmt::format("[continuity 1.5] record_user_turn ok (prompt {} chars, {}ms)",
                             util::utf8_length(prompt), ms));
  } else {
    write_stderr(fmt::format("[continuity 1.5] record_user_turn failed: {} (non-fatal, {}ms)",
                             done.error().chain(), ms));
  }
}

Result<fs::path> gateway_db_path_checked(const fs::path& root) { return project::gateway_db_path(root); }

std::optional<std::string> self_principal_id(db::Database& core) {
  auto id = core.with([](db::Connection& c) {
    return c.query_optional_text(
        "SELECT id FROM principals WHERE is_self = 1 AND merged_into IS NULL LIMIT 1");
  });
  if (!id || !*id) return std::nullopt;
  return **id;
}

}  // namespace orv::prompt_hook
