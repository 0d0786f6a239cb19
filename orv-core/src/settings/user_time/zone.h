// The zone a person's clock runs in, and the conversions between UTC
// date-times and that clock. A `UserZone` is a small copyable value, safe to
// share between threads.
//
// Date-times carry no zone: `UtcDateTime` is a reading of the UTC clock and
// `LocalDateTime` a reading of some other clock; both have nanoseconds, so
// they cover the years 1678 to 2261.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orv::user_time {

using UtcDateTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using LocalDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

// A zone file as read, kept for the rest of the process.
struct NamedZone;

class UserZone {
 public:
  enum class Kind { kNamed, kSystemLocal };

  // The operating system's zone (TZ, else /etc/localtime), with the rules it
  // gives for each year.
  static UserZone system_local();
  // A zone of the IANA database by its exact, case-sensitive zone or link
  // name ("Europe/Berlin", "US/Pacific", "UTC"), from the system's zone
  // files (/usr/share/zoneinfo); nothing for anything else, a name that
  // would lead out of that folder included.
  static std::optional<UserZone> named(std::string_view name);

  Kind kind() const { return zone_ == nullptr ? Kind::kSystemLocal : Kind::kNamed; }
  // The IANA name of a named zone; empty for the system zone.
  std::string_view name() const;

  // UTC offset and abbreviation ("CEST") in force at the instant.
  std::chrono::seconds offset_at(UtcDateTime utc) const;
  std::string abbreviation_at(UtcDateTime utc) const;

  // The local reading of a UTC date-time.
  LocalDateTime to_local(UtcDateTime utc) const;
  // The UTC date-time whose local reading is `local`: the earlier of two
  // when the clock shows that time twice, nothing when the clock skips it.
  std::optional<UtcDateTime> to_utc(LocalDateTime local) const;

  // The offset in force now, as "+02:00" or "-05:00".
  std::string offset_text() const;
  // The IANA name of a named zone; "host zone (UTC+02:00)" for the system's.
  std::string label() const;

  friend bool operator==(const UserZone& a, const UserZone& b) { return a.zone_ == b.zone_; }

 private:
  struct Reading;
  Reading reading_at(UtcDateTime utc) const;

  const NamedZone* zone_ = nullptr;  // null: the system zone
};

// An offset as "+02:00", "-05:00" or "+05:45" (seconds dropped).
std::string offset_text(std::chrono::seconds offset);

}  // namespace orv::user_time
