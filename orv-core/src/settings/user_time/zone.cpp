// Named zones come from the system's tz database through the date library;
// the system zone from the C library, which follows TZ and /etc/localtime.
#include "user_time/zone.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <ctime>
#include <exception>

#include "user_time/posix_tz.h"
#include "util/file.h"

namespace orv::user_time {
namespace {

using std::chrono::seconds;

constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo/";

std::shared_ptr<const PosixTz> read_footer(std::string_view name) {
  const auto bytes = util::read_file(std::string(kZoneInfoDir) + std::string(name));
  if (!bytes) return nullptr;
  const auto footer = zone_file_footer(*bytes);
  if (!footer) return nullptr;
  auto tz = parse_posix_tz(*footer);
  if (!tz || !tz->dst) return nullptr;  // without daylight time the file's last period says it all
  return std::make_shared<const PosixTz>(std::move(*tz));
}

}  // namespace

struct UserZone::Reading {
  seconds offset{0};
  std::string abbrev;
};

UserZone UserZone::system_local() { return UserZone(); }

std::optional<UserZone> UserZone::named(std::string_view name) {
  // The database folder also holds "localtime", a link to the host's own
  // setting; it is not an IANA name.
  if (name.empty() || name == "localtime") return std::nullopt;
  try {
    UserZone zone;
    zone.zone_ = date::locate_zone(name);
    zone.footer_ = read_footer(zone.zone_->name());
    return zone;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string_view UserZone::name() const {
  return zone_ == nullptr ? std::string_view() : std::string_view(zone_->name());
}

UserZone::Reading UserZone::reading_at(UtcDateTime utc) const {
  const auto whole = std::chrono::floor<seconds>(utc);
  if (zone_ == nullptr) {
    const std::time_t t = static_cast<std::time_t>(whole.time_since_epoch().count());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {seconds(0), "UTC"};
    return {seconds(tm.tm_gmtoff), tm.tm_zone == nullptr ? std::string() : std::string(tm.tm_zone)};
  }
  try {
    const date::sys_info info = zone_->get_info(whole);
    // The zone files list transitions only up to 2037; the period after the
    // last one is open-ended, and its rule string knows the later changes.
    static const date::sys_seconds kOpenEnded{date::sys_days{date::year{9999} / 1 / 1}};
    if (footer_ && info.end >= kOpenEnded) {
      PosixReading r = posix_reading_at(*footer_, whole);
      return {r.offset, std::move(r.abbrev)};
    }
    return {info.offset, info.abbrev};
  } catch (const std::exception&) {
    return {seconds(0), "UTC"};
  }
}

seconds UserZone::offset_at(UtcDateTime utc) const { return reading_at(utc).offset; }

std::string UserZone::abbreviation_at(UtcDateTime utc) const { return reading_at(utc).abbrev; }

LocalDateTime UserZone::to_local(UtcDateTime utc) const {
  return LocalDateTime(utc.time_since_epoch() + offset_at(utc));
}

std::optional<UtcDateTime> UserZone::to_utc(LocalDateTime local) const {
  // Every instant with this local reading lies within a day of the reading
  // taken as UTC, so the offsets in force a day before, at and a day after
  // it are the only candidates; a candidate holds when its own offset is the
  // one it was built from.
  using std::chrono::days;
  const UtcDateTime as_utc(local.time_since_epoch());
  std::optional<UtcDateTime> best;
  for (const UtcDateTime probe : {as_utc - days(1), as_utc, as_utc + days(1)}) {
    const seconds offset = offset_at(probe);
    const UtcDateTime candidate = as_utc - offset;
    if (offset_at(candidate) != offset) continue;
    if (!best || candidate < *best) best = candidate;
  }
  return best;
}

std::string UserZone::offset_text() const {
  return user_time::offset_text(offset_at(std::chrono::system_clock::now()));
}

std::string UserZone::label() const {
  if (zone_ != nullptr) return zone_->name();
  return "host zone (UTC" + offset_text() + ")";
}

std::string offset_text(seconds offset) {
  const long long total = offset.count();
  const long long magnitude = total < 0 ? -total : total;
  return fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
}

}  // namespace orv::user_time
