// Deciding which zone is the person's (ORV_TZ, else the gateway console's
// `user.timezone` setting, else the system zone) and keeping the answer for
// a minute, so that the many callers that show times do not open the
// gateway database each time.
//
// ZoneCache is thread-safe: one lock guards the slot, and is held for the
// whole of a refresh so that callers arriving meanwhile get the fresh zone.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "user_time/zone.h"

namespace orv::user_time {

// The outcome of one resolution: the zone, and the notice to print when
// ORV_TZ named no zone.
struct ZoneChoice {
  UserZone zone;
  std::optional<std::string> notice;
};

// `orv_tz` wins when, trimmed, it names a zone; a non-blank value that names
// none yields the notice. The setting is used (trimmed) when it names a
// zone; otherwise the system zone.
ZoneChoice choose_zone(std::optional<std::string_view> orv_tz,
                       std::optional<std::string_view> setting);

// Where a refresh reads from and where it reports.
struct ZoneSources {
  std::function<std::optional<std::string>()> orv_tz;
  std::function<std::optional<std::string>()> setting;
  std::function<void(std::string_view line)> notice;
};

// The process's own sources: the ORV_TZ variable (unset or not UTF-8 counts
// as absent), `user.timezone` of the gateway database under the memory root,
// and standard error.
ZoneSources process_zone_sources();

class ZoneCache {
 public:
  static constexpr std::chrono::seconds kLifetime{60};

  explicit ZoneCache(ZoneSources sources) : sources_(std::move(sources)) {}

  // The cached zone while it is younger than kLifetime at `now`; otherwise
  // reads both sources again. A refresh that fails (a source throws) leaves
  // the cache broken for good: from then on every call gives the system
  // zone and reads nothing.
  UserZone get(std::chrono::steady_clock::time_point now);

 private:
  struct Slot {
    UserZone zone;
    std::chrono::steady_clock::time_point resolved_at;
  };

  ZoneSources sources_;
  std::mutex mu_;
  std::optional<Slot> slot_;
  bool broken_ = false;
};

}  // namespace orv::user_time
