// The opt-in switches, the daily cap and the provider name of a replay.
#include "replay/gates.h"

#include "config/memory_config.h"
#include "llm/llm_settings.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::replay {

// The whole optional is compared, so an unset variable counts as off just like any value other
// than "1".
bool replay_enabled() { return env::get("ORV_REPLAY_ENABLED") == std::optional<std::string>("1"); }

bool hosted_allowed() { return env::get("ORV_REPLAY_HOSTED") == std::optional<std::string>("1"); }

std::int64_t daily_cap() {
  const auto raw = env::get("ORV_REPLAY_DAILY_CAP");
  if (!raw) return kDefaultDailyCap;
  const auto parsed = util::parse_i64(util::trim(*raw));
  // A cap of 0 or below falls back to the default too, so the variable cannot be used to turn
  // replays off.
  if (!parsed || *parsed < 1) return kDefaultDailyCap;
  return *parsed;
}

config::memory_config::MemoryConfig load_config() {
  // A load error is dropped here; callers get the defaults and no sign of the failure.
  return config::memory_config::MemoryConfig::load().value_or(config::memory_config::MemoryConfig{});
}

std::string provider_name(const config::memory_config::MemoryConfig& config) {
  return llm::resolve_provider(config).value_or("unknown");
}

}  // namespace orv::replay
