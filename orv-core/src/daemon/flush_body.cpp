// The transcript choice of a flush; see flush_body.h.
#include "daemon/flush_body.h"

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "daemon/flush_command.h"
#include "daemon/line_protocol.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

void debug_line(const std::string& line) {
  if (debug_enabled()) (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// Clears the flag the moment the flush returns, however it returns.
struct ClearOnExit {
  ~ClearOnExit() { FLUSH_IN_PROGRESS.store(false); }
};

}  // namespace

FlushBackend unavailable_flush_backend() {
  FlushBackend b;
  b.find_claude_code = [](const std::filesystem::path&) -> std::optional<std::filesystem::path> {
    return std::nullopt;
  };
  b.find_cursor = []() -> Result<std::filesystem::path> {
    return fail("No Cursor agent transcript found");
  };
  b.flush = [](const std::shared_ptr<db::Database>&, const nlohmann::json&) -> Status {
    return fail("memory flush is not available in this build");
  };
  b.flush_text = [](const std::shared_ptr<db::Database>&, const std::string&) -> Status {
    return fail("memory flush is not available in this build");
  };
  return b;
}

Status flush_transcript(const FlushInput& input, const FlushBackend& backend) {
  auto hook = nlohmann::json::parse(input.hook_text, nullptr, false);
  if (hook.is_discarded()) hook = nullptr;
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
