// Scheduling sentences split into task and schedule, and the one failure.
#include "nl_time/schedule_request.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::nl_time {
namespace {

// The order of the keyword list decides between competing splits. "check mail at 9am every day" is
// cut at " every ", so "at 9am" stays in the task, while " in " beats an " every " that follows
// it. Matching is case-sensitive, and a keyword needs a space on both sides. "in 5 minutes" has no
// space before "in" once trimmed, so it becomes a task with the default schedule.
TEST(ScheduleRequest, SplitsAtTheFirstKeywordInKeywordOrder) {
  const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
      {"check mail every 2h", {"check mail", "every 2h"}},
      {"schedule check mail in 10 minutes", {"check mail", "in 10 minutes"}},
      {"check mail at 9am every day", {"check mail at 9am", "every day"}},
      {"read the news in the morning every day", {"read the news", "in the morning every day"}},
      {"Check Mail Every 2h", {"Check Mail Every 2h", "every 1h"}},
      {"in 5 minutes", {"in 5 minutes", "every 1h"}},
      {"  summarize the news  ", {"summarize the news", "every 1h"}},
      {"scheduleschedule backup every 3h", {"backup", "every 3h"}},
      {"Schedule backup every 3h", {"Schedule backup", "every 3h"}},
      {"ping at   noon  ", {"ping", "at noon"}},
  };
  for (const auto& [sentence, want] : cases) {
    const auto got = parse_schedule_request(sentence);
    ASSERT_TRUE(got) << sentence;
    EXPECT_EQ(*got, (nlohmann::json{{"name", "scheduled"}, {"query", want.first},
                                    {"schedule", want.second}}))
        << sentence;
  }
}

// A sentence of nothing but lead words is stripped to empty text. The message quotes the text
// after that stripping, so each case shows ''.
TEST(ScheduleRequest, NoTaskTextFails) {
  for (const char* sentence : {"", "   ", "schedule", "scheduleschedule "}) {
    const auto got = parse_schedule_request(sentence);
    ASSERT_FALSE(got) << sentence;
    EXPECT_EQ(got.error().message(), "could not parse query/schedule from ''") << sentence;
  }
}

}  // namespace
}  // namespace orv::nl_time
