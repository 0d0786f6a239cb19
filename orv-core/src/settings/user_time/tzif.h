// A compiled zone file (TZif, RFC 8536: the files of /usr/share/zoneinfo):
// its transitions, the local time types they switch to, and the rule string
// of its footer. Versions 2 and later are read from their 64-bit data; a
// version 1 file from its 32-bit data. Plain values; thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::user_time {

struct TzifZone {
  struct Type {
    std::chrono::seconds offset{0};  // east of UTC
    bool dst = false;
    std::string abbrev;
  };
  // The period in force at an instant: its type, and whether it is the
  // open-ended one after the last transition (where the footer's rule, when
  // there is one, knows the later changes).
  struct Period {
    const Type* type = nullptr;
    bool last = false;
  };

  std::vector<std::int64_t> transitions;  // UTC seconds, ascending
  std::vector<std::uint8_t> type_index;   // per transition, into `types`
  std::vector<Type> types;                // never empty
  std::string footer;                     // the rule string; empty when none

  // Before the first transition the first type holds.
  Period period_at(std::chrono::sys_seconds utc) const;
};

// Nothing when the bytes are not a well-formed zone file (wrong magic,
// counts past the end, an index to no type or abbreviation, transitions out
// of order).
std::optional<TzifZone> parse_tzif(std::string_view bytes);

}  // namespace orv::user_time
