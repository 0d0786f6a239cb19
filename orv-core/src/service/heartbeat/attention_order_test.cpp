// The fixed orders of the attention report and the upcoming reminders.
#include "heartbeat/attention_order.h"

#include <gtest/gtest.h>

namespace orv::heartbeat::attention {
namespace {

TEST(AttentionOrder, SectionsComeNeedsAttentionThenWorkingOnThenTheRest) {
  std::vector<std::string> sections = {
      "### What orv did for you\n- a", "### Later\n- b", "### Needs your attention\n- c",
      "### What you're working on\n- d", "### Needs your attention \n- trailing blank"};
  order_sections(sections);
  EXPECT_EQ(sections, (std::vector<std::string>{"### Needs your attention\n- c",
                                                "### What you're working on\n- d",
                                                "### What orv did for you\n- a", "### Later\n- b",
                                                "### Needs your attention \n- trailing blank"}));
}

TEST(AttentionOrder, CaptureSourcesByCountThenNameBytes) {
  std::vector<CaptureSource> sources = {{"beta", "", 3},  {"alpha", "", 3},
                                        {"gamma", "", 4}, {"\u00e9t\u00e9", "", 3},
                                        {"Zed", "", 3},   {"one", "", 1}};
  order_capture_sources(sources);
  std::vector<std::string> names;
  for (const auto& s : sources) names.push_back(s.source);
  // Byte order: capitals before lower case, a multi-byte letter after "z".
  EXPECT_EQ(names,
            (std::vector<std::string>{"gamma", "Zed", "alpha", "beta", "\u00e9t\u00e9", "one"}));
}

TEST(AttentionOrder, CrossScopeContradictionsFirstFeedOrderKept) {
  auto item = [](std::string slot, std::string import_scope, std::string native_scope) {
    return ContradictionItem{std::move(slot), "i", "n", std::move(import_scope),
                             std::move(native_scope)};
  };
  std::vector<ContradictionItem> items = {item("empty", "", "b"), item("ab", "a", "b"),
                                          item("same", "c", "c"), item("de", "d", "e"),
                                          item("case", "C", "c")};
  order_contradictions(items);
  std::vector<std::string> slots;
  for (const auto& c : items) slots.push_back(c.slot);
  EXPECT_EQ(slots, (std::vector<std::string>{"ab", "de", "case", "empty", "same"}));
}

}  // namespace
}  // namespace orv::heartbeat::attention

namespace orv::safety_reminders {
namespace {

TEST(UpcomingOrder, ByTimeThenKey) {
  std::vector<UpcomingReminder> reminders = {
      {"task-b:2", "2026-03-02T09:00:00Z", "b", 1},
      {"task-a:9", "2026-03-02T09:00:00Z", "a", 2},
      {"task-z:1", "2026-03-01T23:59:59Z", "z", 3},
      {"task-a:10", "2026-03-02T09:00:00Z", "a10", 4},
  };
  order_upcoming(reminders);
  std::vector<std::string> keys;
  for (const auto& r : reminders) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"task-z:1", "task-a:10", "task-a:9", "task-b:2"}));
}

}  // namespace
}  // namespace orv::safety_reminders
