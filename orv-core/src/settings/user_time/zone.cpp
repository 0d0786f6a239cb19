// Named zones come from the system's zone files (user_time/tzif.h), each
// read once per process; the system zone from the C library, which follows
// TZ and /etc/localtime.
#include "user_time/zone.h"

#include <fmt/format.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "user_time/posix_tz.h"
#include "user_time/tzif.h"
#include "util/file.h"

namespace orv::user_time {

struct NamedZone {
  std::string name;
  TzifZone file;
  // The footer's rule, kept only when it has daylight time: without, the
  // file's last period says it all.
  std::optional<PosixTz> footer;
};

namespace {

using std::chrono::seconds;

constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo/";

// Whether `name` can be a zone of the database: a relative path of plain
// components inside the folder, outside its "posix" and "right" copies, and
// none of the files there that name no zone ("localtime" is a link to the
// host's own setting, "posixrules" and "Factory" are no places).
bool zone_name_shape(std::string_view name) {
  if (name.empty() || name == "localtime" || name == "posixrules" || name == "Factory") return false;
  if (name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (first && (part == "posix" || part == "right")) return false;
    if (slash == std::string_view::npos) return true;
    first = false;
    start = slash + 1;
  }
}

std::optional<NamedZone> read_zone(std::string_view name) {
  if (!zone_name_shape(name)) return std::nullopt;
  const auto bytes = util::read_file(std::string(kZoneInfoDir) + std::string(name));
  if (!bytes) return std::nullopt;
  auto file = parse_tzif(*bytes);
  if (!file) return std::nullopt;
  NamedZone zone{.name = std::string(name), .file = std::move(*file), .footer = std::nullopt};
  if (!zone.file.footer.empty()) {
    if (auto tz = parse_posix_tz(zone.file.footer); tz && tz->dst) zone.footer = std::move(*tz);
  }
  return zone;
}

// The zones read so far, by name. They live as long as the process (copies
// of a UserZone point at them), and a name always gives the same one.
const NamedZone* find_zone(std::string_view name) {
  static std::mutex mu;
  static auto* zones = new std::map<std::string, std::unique_ptr<const NamedZone>, std::less<>>();
  std::lock_guard lock(mu);
  if (const auto it = zones->find(name); it != zones->end()) return it->second.get();
  auto zone = read_zone(name);
  if (!zone) return nullptr;
  auto owned = std::make_unique<const NamedZone>(std::move(*zone));
  const NamedZone* found = owned.get();
  zones->emplace(std::string(name), std::move(owned));
  return found;
}

}  // namespace

struct UserZone::Reading {
  seconds offset{0};
  std::string abbrev;
};

UserZone UserZone::system_local() { return UserZone(); }

std::optional<UserZone> UserZone::named(std::string_view name) {
  const NamedZone* found = find_zone(name);
  if (found == nullptr) return std::nullopt;
  UserZone zone;
  zone.zone_ = found;
  return zone;
}

std::string_view UserZone::name() const {
  return zone_ == nullptr ? std::string_view() : std::string_view(zone_->name);
}

UserZone::Reading UserZone::reading_at(UtcDateTime utc) const {
  const auto whole = std::chrono::floor<seconds>(utc);
  if (zone_ == nullptr) {
    const std::time_t t = static_cast<std::time_t>(whole.time_since_epoch().count());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {seconds(0), "UTC"};
    return {seconds(tm.tm_gmtoff), tm.tm_zone == nullptr ? std::string() : std::string(tm.tm_zone)};
  }
  // The zone files list transitions only up to 2037; the period after the
  // last one is open-ended, and the rule string knows the later changes.
  const TzifZone::Period period = zone_->file.period_at(whole);
  if (period.last && zone_->footer) {
    PosixReading r = posix_reading_at(*zone_->footer, whole);
    return {r.offset, std::move(r.abbrev)};
  }
  return {period.type->offset, period.type->abbrev};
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
  if (zone_ != nullptr) return zone_->name;
  return "host zone (UTC" + offset_text() + ")";
}

std::string offset_text(seconds offset) {
  const long long total = offset.count();
  const long long magnitude = total < 0 ? -total : total;
  return fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
}

}  // namespace orv::user_time
