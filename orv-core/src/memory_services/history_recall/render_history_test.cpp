// The history section's text: header, dated labels on the person's clock,
// memory lines and undated lines.
#include "history_recall/render_history.h"

#include <gtest/gtest.h>

namespace orv::history_recall {
namespace {

using namespace std::chrono;

// Checks the renderer alone, with lines written by hand and no database. Day and zone are passed
// in, so the expected ages and dates do not depend on the machine. The cases run from the empty
// list through each kind of label to times whose local date differs from the UTC one.
constexpr year_month_day kToday{year{2025}, month{8}, day{10}};

// Spelled out again here, so that a change of the wording has to be made in both places.
constexpr std::string_view kHeader =
    "### From your history\n"
    "> This reads as a question about what happened before, so here are dated lines from past "
    "conversations, work logs and what memory held true on the date asked about — a record of "
    "what was said or known at the time, not verified facts about now.\n"
    "\n";

user_time::UserZone zone(std::string_view name) {
  auto z = user_time::UserZone::named(name);
  EXPECT_TRUE(z) << name;
  // The fallback only gives the helper something to return; an unknown zone has already failed the
  // test above.
  return z.value_or(user_time::UserZone::system_local());
}

TEST(RenderHistory, EmptyListRendersNothing) {
  EXPECT_EQ(render_history({}, kToday, zone("UTC")), "");
  // The short form is tested only without lines, as its labels would change with the clock.
  EXPECT_EQ(render_history({}), "");
}

TEST(RenderHistory, HeaderThenOneLabelledLinePerLineThenAnEmptyLine) {
  // The size is in bytes; the dash takes three in UTF-8.
  ASSERT_EQ(kHeader.size(), 269u);
  // The rows are not in date order and must stay as given, since rendering does not sort.
  const std::vector<HistoryLine> lines = {
      {"2025-08-07T09:15:00Z", "We picked SQLite", std::nullopt, "conversation"},
      {"2025-03-01 08:00:00", "Shipped v2", std::nullopt, "work log"},
      {"2025-02-20 10:00:00", "The store is Postgres", std::string("2025-02-28"), "memory"},
      {"", "no time", std::nullopt, "memory"},
      {"yesterday", "bad time", std::nullopt, "work log"},
      {"2025-08-01", "a bare date does not read", std::nullopt, "work log"},
      {"  2025-08-10 00:00:00.250  ", "trimmed, cut to 19", std::nullopt, "work log"},
  };
  EXPECT_EQ(render_history(lines, kToday, zone("UTC")),
            std::string(kHeader) +
                "- (3d ago, 2025-08-07) [conversation] We picked SQLite\n"
                "- (5mo ago, 2025-03-01) [work log] Shipped v2\n"
                "- (true on 2025-02-28) [memory] The store is Postgres\n"
                "- (undated) [memory] no time\n"
                "- (undated) [work log] bad time\n"
                "- (undated) [work log] a bare date does not read\n"
                "- (today, 2025-08-10) [work log] trimmed, cut to 19\n"
                "\n");
}

TEST(RenderHistory, DatesAreTakenOnThePersonsClock) {
  // 23:30 UTC on the 9th is already the 10th in Berlin, and the 8th is
  // still the 8th in Los Angeles at 05:00 UTC on the 9th.
  const std::vector<HistoryLine> late = {{"2025-08-09 23:30:00", "late", std::nullopt, "work log"}};
  // Berlin is two hours ahead in August, so this is 01:30 on the 10th.
  EXPECT_EQ(render_history(late, kToday, zone("Europe/Berlin")),
            std::string(kHeader) + "- (today, 2025-08-10) [work log] late\n\n");
  const std::vector<HistoryLine> early = {
      {"2025-08-09 05:00:00", "early", std::nullopt, "work log"}};
  // Los Angeles is seven hours behind, so this is 22:00 on the 8th: two days ago, not one.
  EXPECT_EQ(render_history(early, kToday, zone("America/Los_Angeles")),
            std::string(kHeader) + "- (2d ago, 2025-08-08) [work log] early\n\n");
}

}  // namespace
}  // namespace orv::history_recall
