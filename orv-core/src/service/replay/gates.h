// What a replay or a replay-arms run asks of its environment before it may
// spend model calls: the opt-in switches, the daily cap and the provider
// name it reports. Reads the process environment; call it from one thread.
#pragma once

#include <cstdint>
#include <string>

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::replay {

// ORV_REPLAY_ENABLED is exactly "1": recorded requests (which may hold the
// person's memory and secrets) are sent again only then.
bool replay_enabled();
// ORV_REPLAY_HOSTED is exactly "1": a billed provider may be used.
bool hosted_allowed();

// ORV_REPLAY_DAILY_CAP trimmed, as a signed decimal; 20 when it is unset,
// does not parse or is below 1.
std::int64_t daily_cap();
inline constexpr std::int64_t kDefaultDailyCap = 20;

// memory.toml as loaded, or the defaults when it cannot be read.
config::memory_config::MemoryConfig load_config();
// The provider the calls go to, "unknown" when none can be resolved.
std::string provider_name(const config::memory_config::MemoryConfig& config);

}  // namespace orv::replay
