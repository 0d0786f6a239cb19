// The fixed orders of the heartbeat's attention report and of the upcoming
// reminders list: sections by importance, capture sources by activity,
// cross-scope contradictions first, reminders by time. Every sort is stable,
// so items that compare equal keep the order they were produced in. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::heartbeat::attention {

// One capture source seen in the last week.
struct CaptureSource {
  std::string source;  // never empty
  std::string title;   // the latest title seen for it, may be empty
  std::int64_t count = 0;
  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

// One item of the contradiction feed; texts the feed left out are empty.
struct ContradictionItem {
  std::string slot;  // never empty
  std::string import_value;
  std::string native_value;
  std::string import_scope;
  std::string native_scope;
  friend bool operator==(const ContradictionItem&, const ContradictionItem&) = default;
};

// Sections by `section_rank`: needs-attention, then working-on, then the
// rest in their built order.
void order_sections(std::vector<std::string>& sections);

// By count, most first; equal counts by source name, byte order.
void order_capture_sources(std::vector<CaptureSource>& sources);

// Those whose import scope is set and differs from the native scope first;
// the feed's order within each group.
void order_contradictions(std::vector<ContradictionItem>& items);

}  // namespace orv::heartbeat::attention

namespace orv::safety_reminders {

// One occurrence of a reminder in the upcoming list.
struct UpcomingReminder {
  std::string key;   // "<task>:<occurrence>"
  std::string time;  // UTC "%Y-%m-%dT%H:%M:%SZ"
  std::string text;
  std::int64_t number = 0;
  friend bool operator==(const UpcomingReminder&, const UpcomingReminder&) = default;
};

// By time, then by key, both byte order (the fixed-width time text sorts
// chronologically). The caller keeps the first 50.
void order_upcoming(std::vector<UpcomingReminder>& reminders);

}  // namespace orv::safety_reminders
