// The open-loops line: its items, its 200-character budget and the stamps it
// leaves on a real core file.
#include "commitments/open_loops_line.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commitments/clock.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "user_time/time_text.h"
#include "util/text.h"

namespace orv::commitments {
namespace {

using nlohmann::json;
using testing::exec;
using testing::texts;

// One row in the shape the listing returns; leaving out `due_at` stores JSON null, which is an
// undated loop. `ref` takes any JSON value, so a case can pass null or a mistyped "what".
json loop(std::int64_t id, json ref, json due_at = nullptr) {
  return {{"id", id}, {"kind", "commitment"}, {"ref", std::move(ref)}, {"due_at", std::move(due_at)}};
}

// `n` counts copies of `piece`, so 175 copies of "é" are 175 characters but 350 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "loop 01", "loop 02", ...
std::string numbered(int i) { return (i < 10 ? "loop 0" : "loop ") + std::to_string(i); }

// A fixed zone keeps the expected weekday names independent of the machine's own setting. The
// static lives until the process ends, so the returned reference stays valid.
const user_time::UserZone& new_york() {
  static const auto zone = *user_time::UserZone::named("America/New_York");
  return zone;
}

// Goes straight to the pure renderer, so the cases built on it need neither a database nor a
// clock.
std::optional<std::string> line_of(const std::vector<json>& loops) {
  return render_open_loops_line(loops, new_york());
}

// Each table case renders a single loop, so its expected line pins the prefix, the item and the
// due day together. A missing or mistyped "what" still yields an item, and a due date in another
// form only drops the day in brackets.
TEST(OpenLoopsLine, ItemsSayWhoOwesWhatAndTheDueDay) {
  struct Case {
    const char* name;
    json loop;
    std::string line;
  };
  const Case cases[] = {
      {"one loop, no plural", loop(1, {{"what", "send the deck"}}), "1 open loop: send the deck"},
      // Friday 12:00 in New York.
      {"owed to me, party trimmed",
       loop(1, {{"what", "the deposit"}, {"party", " the landlord "}, {"direction", "owed_to_me"}},
            "2031-06-13 16:00:00"),
       "1 open loop: the landlord owes you the deposit (Fri)"},
      // Saturday 02:00 UTC is still Friday evening in New York.
      {"due day on the person's clock", loop(1, {{"what", "pay rent"}}, "2031-06-14 02:00:00"),
       "1 open loop: pay rent (Fri)"},
      {"owed to me without a party",
       loop(1, {{"what", "the deposit"}, {"party", "  "}, {"direction", "owed_to_me"}},
            "2031-06-16 16:00:00"),
       "1 open loop: the deposit (Mon)"},
      {"my promise names no debtor",
       loop(1, {{"what", "call"}, {"party", "Raj"}, {"direction", "i_owe"}}),
       "1 open loop: call"},
      {"no what", loop(1, {{"party", "Raj"}}), "1 open loop: something"},
      {"ref not an object", loop(1, nullptr), "1 open loop: something"},
      {"what not a text", loop(1, {{"what", 7}}), "1 open loop: something"},
      {"due not stored form", loop(1, {{"what", "x"}}, "2031-06-13T16:00:00Z"), "1 open loop: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_of({c.loop}).value_or("<none>"), c.line);
  }
  // An empty list gives no line at all, not a line that counts zero loops.
  EXPECT_EQ(line_of({}), std::nullopt);
  EXPECT_EQ(line_of({loop(1, {{"what", "a"}}), loop(2, {{"what", "b"}})}).value_or(""),
            "2 open loops: a · b");
}

TEST(OpenLoopsLine, AnItemFitsWhileTheLineKeepsTwelveCharactersSpare) {
  // "1 open loop: " is 13 characters: an item of 175 fits (13 + 175 + 12 =
  // 200), one of 176 does not. Characters, not bytes: "é" is two bytes.
  for (const std::string_view ch : {"x", "é"}) {
    SCOPED_TRACE(std::string(ch));
    const std::string fits = repeat(ch, 175);
    const auto line = line_of({loop(1, {{"what", fits}})});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "1 open loop: " + fits);
    // 13 + 175 = 188 for both characters, although the "é" line is 13 + 350 = 363 bytes long.
    EXPECT_EQ(util::utf8_length(*line), 188u);
    EXPECT_EQ(line_of({loop(1, {{"what", repeat(ch, 176)}})}).value_or(""),
              "1 open loop — `orv-core loops list`");
  }
  // Items stop at the first one that does not fit: "b" and "c" are short enough by themselves, yet
  // the line falls back to the command hint because nothing was placed before them.
  EXPECT_EQ(line_of({loop(1, {{"what", repeat("x", 400)}}), loop(2, {{"what", "b"}}),
                     loop(3, {{"what", "c"}})})
                .value_or(""),
            "3 open loops — `orv-core loops list`");
}

TEST(OpenLoopsLine, ItemsThatDoNotFitAreCountedAtTheEnd) {
  std::vector<json> loops;
  for (int i = 1; i <= 20; ++i) loops.push_back(loop(i, {{"what", numbered(i)}}));
  const auto line = line_of(loops);
  ASSERT_TRUE(line);
  // 15 + 7 for the first, 10 more (4 allowance + 7 + 12 spare) while <= 200:
  // seventeen items, then the rest.
  std::string expected = "20 open loops: loop 01";
  // The seventeenth item is tested at 172 + 4 + 7 + 12 = 195 and fits; an eighteenth would come to
  // 182 + 23 = 205. The separator itself adds 3 characters, one less than the allowance.
  for (int i = 2; i <= 17; ++i) expected += " · " + numbered(i);
  expected += " (+3 more)";
  EXPECT_EQ(*line, expected);
  // The items end at 15 + 7 + 16 * 10 = 182 characters and the tail adds 10, which makes 192.
  EXPECT_LE(util::utf8_length(*line), 200u);
}

TEST(OpenLoopsLine, TheLineIsCutToTwoHundredCharacters) {
  // 1200 loops: the prefix is 17 characters, a first item of 171 fits
  // exactly, and " (+1199 more)" is 13 characters, one more than the spare.
  std::vector<json> loops;
  loops.push_back(loop(1, {{"what", repeat("é", 171)}}));
  for (int i = 2; i <= 1200; ++i) loops.push_back(loop(i, {{"what", "b"}}));
  const auto line = line_of(loops);
  ASSERT_TRUE(line);
  EXPECT_EQ(util::utf8_length(*line), 200u);
  // 17 + 171 + 13 = 201, so the cut takes exactly one character, the closing bracket of the tail.
  EXPECT_EQ(*line, "1200 open loops: " + repeat("é", 171) + " (+1199 more");
}

class OpenLoopsLineStamps : public testing::CoreDbTest {};

TEST_F(OpenLoopsLineStamps, TheFirstEightListedAreStampedWhateverTheLineShows) {
  // Must run before the inserts below: it checks that a database without loops gives no line.
  EXPECT_EQ(open_loops_line(*db_, "claude"), std::nullopt);
  // Ten open loops of 55-character whats (three fit), listed due first, and
  // one closed loop.
  // Loop 10 comes first: its item is as long with the " (Fri)" after it.
  const std::string what = repeat("w", 55);
  // 49 characters plus the 6 of a bracketed day make 55 again. The items then end at 70, 128 and
  // 186 characters; the third is tested at 128 + 4 + 55 + 12 = 199 and a fourth would reach 257.
  const std::string dated = repeat("w", 49);
  // The old stamp in each ref shows later whether a row was stamped again or left alone.
  for (int i = 1; i <= 10; ++i)
    exec(*db_, "INSERT INTO open_loops (id, kind, ref, host_opened, opened_at, due_at) VALUES (" +
                   std::to_string(i) + ", 'commitment', '{\"what\":\"" + (i == 10 ? dated : what) +
                   "\",\"last_bootstrap\":{\"host\":\"old\"}}', 'hook', '2031-06-01 00:00:00', " +
                   (i == 10 ? std::string("'2031-06-20 09:00:00'") : std::string("NULL")) + ")");
  exec(*db_, "INSERT INTO open_loops (id, kind, ref, host_opened, opened_at, closed_at) VALUES "
             "(11, 'commitment', '{\"what\":\"gone\"}', 'hook', '2031-06-01 00:00:00', "
             "'2031-06-02 00:00:00')");
  // Holds the present moment still, so that the "at" of each stamp can be compared as exact text.
  ScopedClock clock(user_time::as_utc(*user_time::read_pattern("2031-06-13 16:15:00",
                                                                "%Y-%m-%d %H:%M:%S")));
  const auto line = open_loops_line(*db_, "claude");
  ASSERT_TRUE(line);
  // Stops at the opening bracket, so the check does not depend on which day name the person's zone
  // gives.
  EXPECT_TRUE(line->starts_with("10 open loops: " + dated + " (")) << *line;
  EXPECT_TRUE(line->ends_with(what + " · " + what + " (+7 more)")) << *line;
  // Loop 10 and loops 1 to 7 make up the eight stamped, although only three were shown. `ifnull`
  // is needed for loop 11: joining a NULL with `||` would turn its whole row into NULL.
  EXPECT_EQ(texts(*db_, "SELECT id || '|' || json_extract(ref, '$.what') || '|' || "
                        "ifnull(json_extract(ref, '$.last_bootstrap'), '') FROM open_loops ORDER BY id"),
            (std::vector<std::string>{
                "1|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "2|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "3|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "4|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "5|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "6|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "7|" + what + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "8|" + what + R"(|{"host":"old"})",
                "9|" + what + R"(|{"host":"old"})",
                "10|" + dated + R"(|{"at":"2031-06-13 16:15:00","host":"claude"})",
                "11|gone|",
            }));
}

}  // namespace
}  // namespace orv::commitments
