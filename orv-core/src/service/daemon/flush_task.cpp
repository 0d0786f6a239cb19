// The periodic flush task and its job; see flush_task.h.
#include "daemon/flush_task.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "config/memory_config.h"
#include "daemon/flush_command.h"
#include "daemon_link/line_protocol.h"
#include "memory_flush/prompt_buffer.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;

void log_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

void debug_line(const std::string& line) {
  if (daemon_link::debug_enabled()) log_line(line);
}

// A missing or unreadable buffer counts as empty.
bool buffer_holds_data(const fs::path& buffer) {
  std::error_code ec;
  const auto size = fs::file_size(buffer, ec);
  return !ec && size > 0;
}

}  // namespace

void flush_from_claude_transcript(const std::shared_ptr<db::Database>& memory_db,
                                  const fs::path& root, const FlushBackend& backend) {
  if (auto path = backend.find_claude_code(root)) {
    const std::string text = util::path_text(*path);
    debug_line(fmt::format("[qo daemon] flushing from Claude Code transcript: {}", text));
    auto flushed = backend.flush_text(memory_db, text);
    if (flushed) {
      debug_line("[qo daemon] Claude flush complete");
      return;
    }
    log_line(fmt::format("[qo daemon] Claude flush error: {}", flushed.error().message()));
  }
  if (auto path = backend.find_cursor()) {
    const std::string text = util::path_text(*path);
    debug_line(fmt::format("[qo daemon] flushing from Cursor transcript: {}", text));
    auto flushed = backend.flush_text(memory_db, text);
    if (flushed) {
      debug_line("[qo daemon] Cursor flush complete");
      return;
    }
    log_line(fmt::format("[qo daemon] Cursor flush error: {}", flushed.error().message()));
  }
  debug_line("[qo daemon] no transcript found, using DB fallback");
  // An empty event, not none: a pass without any event reads the newest
  // recorded session of orv-core.db and empties the buffer unread, while an
  // event that names no transcript is flushed from the prompt buffer.
  if (auto flushed = backend.flush(memory_db, nlohmann::json::object()); !flushed)
    log_line(fmt::format("[qo daemon] flush error: {}", flushed.error().message()));
}

void flush_from_claude_transcript(const std::shared_ptr<db::Database>& memory_db,
                                  const fs::path& root) {
  flush_from_claude_transcript(memory_db, root, memory_flush_backend(root));
}

PeriodicFlush periodic_flush_of(const StatePtr& state) {
  namespace mc = config::memory_config;
  std::uint64_t secs = mc::DaemonConfig{}.flush_interval_secs;
  if (state->memory_config && state->memory_config->daemon)
    secs = state->memory_config->daemon->flush_interval_secs;
  // No interval is longer than the clock can count.
  constexpr auto kLongest =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max() / 2);
  PeriodicFlush flush;
  flush.interval =
      std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(secs, kLongest)));
  flush.buffer = memory_flush::prompt_buffer_path();
  flush.job = [state] { flush_from_claude_transcript(state->memory_db, state->root); };
  return flush;
}

void periodic_flush_task(const PeriodicFlush& flush, const TaskClock& clock) {
  auto last_flush = clock.now();
  RepeatingTimer timer(kPeriodicFlushCheck, clock);
  while (timer.tick()) {
    if (clock.now() - last_flush < flush.interval) continue;
    if (!buffer_holds_data(flush.buffer)) {
      debug_line("[qo daemon] buffer empty, skipping flush");
    } else if (bool idle = false; FLUSH_IN_PROGRESS.compare_exchange_strong(idle, true)) {
      debug_line("[qo daemon] buffer has content, flushing...");
      // The task's own thread is the blocking side: it has nothing else to
      // do while the flush runs. A throw is dropped without a line.
      (void)run_caught(flush.job);
      FLUSH_IN_PROGRESS.store(false);
    } else {
      debug_line("[qo daemon] periodic flush skipped \u2014 flush already in progress");
    }
    last_flush = clock.now();
  }
}

}  // namespace orv::daemon
