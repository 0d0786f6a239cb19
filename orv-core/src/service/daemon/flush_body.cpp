// The transcript choice of a flush; see flush_body.h.
#include "daemon/flush_body.h"

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <system_error>

#include "config/home_paths.h"
#include "daemon/flush_command.h"
#include "daemon_link/line_protocol.h"
#include "db/core_path.h"
#include "memory_flush/flush.h"
#include "memory_flush/transcripts.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

void debug_line(const std::string& line) {
  if (daemon_link::debug_enabled()) (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Clears the flag the moment the flush returns, however it returns.
struct ClearOnExit {
  ~ClearOnExit() { FLUSH_IN_PROGRESS.store(false); }
};

namespace fs = std::filesystem;

// Claude Code keeps a project's sessions in one folder of ~/.claude/projects
// named after the project's path.
std::optional<fs::path> newest_claude_code_transcript(const fs::path& root) {
  const auto home = config::home_text();
  if (!home) return std::nullopt;
  std::string name = util::path_text(root);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
  const fs::path folder = fs::path(*home) / ".claude" / "projects" / name;
  std::error_code ec;
  std::optional<fs::path> best;
  fs::file_time_type best_time;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".jsonl" || !it->is_regular_file(ec)) continue;
    const auto t = it->last_write_time(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (!best || t > best_time) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

Status no_memory_db() { return fail("memory.db is not open in this daemon"); }

}  // namespace

FlushBackend memory_flush_backend(const fs::path& root) {
  const fs::path core_db = db::core_db_path(root);
  FlushBackend b;
  b.find_claude_code = newest_claude_code_transcript;
  b.find_cursor = [] { return memory_flush::find_cursor_transcript(); };
  b.flush = [core_db](const std::shared_ptr<db::Database>& db, const nlohmann::json& hook) -> Status {
    if (!db) return no_memory_db();
    memory_flush::FlushSource source;
    if (!hook.is_null()) source.hook = &hook;
    return memory_flush::flush({*db, core_db}, source);
  };
  b.flush_text = [core_db](const std::shared_ptr<db::Database>& db,
                           const std::string& path) -> Status {
    if (!db) return no_memory_db();
    return memory_flush::flush_transcript_path({*db, core_db}, path);
  };
  return b;
}

Status flush_transcript(const FlushInput& input, const FlushBackend& backend) {
  auto parsed = util::parse_json(input.hook_text);
  nlohmann::json hook = parsed ? std::move(*parsed) : nlohmann::json();
  ClearOnExit clear;
  if (input.transcript_hint) return backend.flush(input.memory_db, hook);
  if (auto path = backend.find_claude_code(input.root)) {
    debug_line(
        fmt::format("[qo daemon] flush (no hook transcript): using Claude Code transcript {}\n",
                    path->string()));
    return backend.flush_text(input.memory_db, path->string());
  }
  if (auto path = backend.find_cursor()) {
    const std::string text = util::path_text(*path);
    debug_line(
        fmt::format("[qo daemon] flush (no hook transcript): using Cursor transcript {}\n", text));
    return backend.flush_text(input.memory_db, text);
  }
  return backend.flush(input.memory_db, hook);
}

}  // namespace orv::daemon
