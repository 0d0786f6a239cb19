// The transcript choice of a flush; see flush_body.h.
#include "daemon/flush_body.h"

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "daemon/claude_transcript.h"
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

Status no_memory_db() { return fail("memory.db is not open in this daemon"); }

}  // namespace

FlushBackend memory_flush_backend(const fs::path& root) {
  const fs::path core_db = db::core_db_path(root);
  FlushBackend b;
  b.find_claude_code = find_claude_transcript;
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
