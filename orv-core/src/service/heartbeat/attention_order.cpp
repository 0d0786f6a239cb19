// The attention report's orderings.
#include "heartbeat/attention_order.h"

#include <algorithm>
#include <tuple>

#include "heartbeat/attention_section.h"

namespace orv::heartbeat::attention {

void order_sections(std::vector<std::string>& sections) {
  std::ranges::stable_sort(sections, {}, [](const std::string& s) { return section_rank(s); });
}

void order_capture_sources(std::vector<CaptureSource>& sources) {
  std::ranges::stable_sort(sources, [](const CaptureSource& a, const CaptureSource& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.source < b.source;  // std::string compares bytes as unsigned
  });
}

void order_contradictions(std::vector<ContradictionItem>& items) {
  std::ranges::stable_partition(items, [](const ContradictionItem& c) {
    return !c.import_scope.empty() && c.import_scope != c.native_scope;
  });
}

}  // namespace orv::heartbeat::attention

namespace orv::safety_reminders {

void order_upcoming(std::vector<UpcomingReminder>& reminders) {
  std::ranges::stable_sort(reminders, {},
                           [](const UpcomingReminder& r) { return std::tie(r.time, r.key); });
}

}  // namespace orv::safety_reminders
