// The idle unload loops.
#include "daemon/idle_unload.h"

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "memory/embeddings.h"
#include "memory/reranker.h"
#include "memory/spawn_detached.h"
#include "memory/stderr_line.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

using Instant = std::chrono::steady_clock::time_point;
constexpr std::chrono::seconds kPeriod{60};

bool idle_long_enough(const std::optional<Instant>& last, Instant now, std::uint64_t secs) {
  if (!last) return false;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - *last).count();
  return idle >= 0 && static_cast<std::uint64_t>(idle) >= secs;
}

// Wakes every period and runs `unload` once the last use is old enough,
// then forgets the last use so an unused model is unloaded only once.
void idle_loop(std::uint64_t secs, const IdleLoopClock& clock,
               const std::function<std::optional<Instant>()>& last,
               const std::function<void()>& unload, const std::function<void()>& clear) {
  if (secs == 0) return;
  while (clock.sleep()) {
    if (!idle_long_enough(last(), clock.now(), secs)) continue;
    unload();
    clear();
  }
}

}  // namespace

IdleLoopClock real_idle_clock() {
  return {[] {
            std::this_thread::sleep_for(kPeriod);
            return true;
          },
          [] { return std::chrono::steady_clock::now(); }};
}

std::uint64_t idle_secs(std::uint64_t default_secs) {
  return util::parse_u64(env::get("ORV_MEMORY_MODEL_IDLE_SECS")).value_or(default_secs);
}

void embed_idle_unloader(std::uint64_t secs, const IdleLoopClock& clock) {
  secs = idle_secs(secs);
  idle_loop(
      secs, clock, memory::embeddings::last_embed_use,
      [secs] {
        if (memory::embeddings::unload_default_model())
          memory::write_stderr_line(
              fmt::format("[qo daemon] embedding model unloaded (idle >{}s)", secs));
        if (memory::embeddings::unload_memory_model())
          memory::write_stderr_line(
              fmt::format("[qo daemon] memory embedding model unloaded (idle >{}s)", secs));
      },
      memory::embeddings::clear_last_embed_use);
}

void reranker_idle_unloader(std::uint64_t secs, const IdleLoopClock& clock) {
  secs = idle_secs(secs);
  idle_loop(
      secs, clock, memory::search::reranker_last_use,
      [secs] {
        if (memory::search::unload_reranker())
          memory::write_stderr_line(
              fmt::format("[qo daemon] reranker model unloaded (idle >{}s)", secs));
      },
      memory::search::clear_reranker_last_use);
}

void spawn_embed_idle_unloader(std::uint64_t default_idle_secs) {
  memory::spawn_detached([default_idle_secs] { embed_idle_unloader(default_idle_secs); });
}

void spawn_reranker_idle_unloader(std::uint64_t default_idle_secs) {
  memory::spawn_detached([default_idle_secs] { reranker_idle_unloader(default_idle_secs); });
}

}  // namespace orv::daemon
