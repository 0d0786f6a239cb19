// The daemon's two idle unloaders: background loops that drop the embedding
// models, and the reranker, when nothing has used them for the configured
// number of seconds. The next use loads them again. Only the daemon starts
// them; other processes keep their models until they exit.
//
// Each loop takes one lock at a time (last use, then each model in turn)
// and never unloads during a call, as dropping a model waits for its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace orv::daemon {

// When a loop wakes and what time it is, so tests run it without waiting.
struct IdleLoopClock {
  // Waits one period (a minute); false ends the loop.
  std::function<bool()> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
// A minute of real sleep and the steady clock; never ends.
IdleLoopClock real_idle_clock();

// The idle seconds in force: ORV_MEMORY_MODEL_IDLE_SECS when it reads as an
// unsigned number, else the daemon's `default_secs`. 0 turns unloading off.
std::uint64_t idle_secs(std::uint64_t default_secs);

// Drops both embedding models once they are idle for `idle_secs` (after the
// environment override); returns at once when that is 0, else only when
// `clock.sleep` says so.
void embed_idle_unloader(std::uint64_t idle_secs, const IdleLoopClock& clock = real_idle_clock());
// The same for the reranker.
void reranker_idle_unloader(std::uint64_t idle_secs,
                            const IdleLoopClock& clock = real_idle_clock());

// Each starts its loop on a detached thread and returns at once.
void spawn_embed_idle_unloader(std::uint64_t default_idle_secs);
void spawn_reranker_idle_unloader(std::uint64_t default_idle_secs);

}  // namespace orv::daemon
