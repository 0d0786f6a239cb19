// The person's zone and its one-minute cache.
#include "user_time/zone_cache.h"

#include <cstdio>
#include <exception>

#include "config/gateway_setting.h"
#include "config/memory_config.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::user_time {

// Settles the zone in two steps: a choice among plain strings, and a cache that feeds it from
// replaceable sources. On a miss, ZoneCache::get reads both sources, hands their values to
// choose_zone, reports any notice and stores the zone, all under one lock. The choice starts from
// the system zone and replaces it only with a name that UserZone::named accepts.
ZoneChoice choose_zone(std::optional<std::string_view> orv_tz, std::optional<std::string_view> setting) {
  ZoneChoice choice{UserZone::system_local(), std::nullopt};
  if (orv_tz) {
    const std::string_view name = util::trim(*orv_tz);
    if (!name.empty()) {
      if (auto zone = UserZone::named(name)) {
        choice.zone = *zone;
        return choice;
      }
      // Setting the notice does not end the search: "+02:00" with the setting "America/New_York"
      // gives New York and the notice.
      choice.notice = "[user_time] ORV_TZ=" + util::quoted(name) +
                      " is not an IANA zone \xE2\x80\x94 falling back";
    }
  }
  if (setting) {
    const std::string_view name = util::trim(*setting);
    if (!name.empty()) {
      if (auto zone = UserZone::named(name)) choice.zone = *zone;
    }
  }
  return choice;
}

ZoneSources process_zone_sources() {
  ZoneSources sources;
  sources.orv_tz = [] { return env::get("ORV_TZ"); };
  sources.setting = [] {
    return config::gateway_setting(config::memory_config::gateway_db_path(), "user.timezone");
  };
  sources.notice = [](std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  return sources;
}

UserZone ZoneCache::get(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  // Tested before the slot, so a zone cached before the failure is not served again.
  if (broken_) return UserZone::system_local();
  if (slot_ && now - slot_->resolved_at < kLifetime) return slot_->zone;
  try {
    // Both sources are read before deciding, so a refresh always sees the
    // current state of each.
    const std::optional<std::string> orv_tz = sources_.orv_tz ? sources_.orv_tz() : std::nullopt;
    const std::optional<std::string> setting = sources_.setting ? sources_.setting() : std::nullopt;
    ZoneChoice choice = choose_zone(orv_tz, setting);
    if (choice.notice && sources_.notice) sources_.notice(*choice.notice);
    // Stored only once the notice has gone out; if that throws, the slot stays as it was and
    // broken_ takes over.
    slot_ = Slot{choice.zone, now};
    return choice.zone;
  } catch (...) {
    broken_ = true;
    return UserZone::system_local();
  }
}

}  // namespace orv::user_time
