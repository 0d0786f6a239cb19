// The hold of repeated state-changing calls, against a real orv-core.db and
// a clock the tests set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/database.h"
#include "mutation_dedup/mutation_dedup.h"
#include "support/core_db.h"
#include "util/json_instances.h"

namespace orv::mutation_dedup {
namespace {

using nlohmann::json;

// Names appear bare while string values keep their quotes and escapes, and members come out sorted
// at each depth, whatever order the source had.
TEST(DedupKey, CanonicalTextAndKey) {
  struct Case {
    json value;
    std::string canonical;
  };
  const Case cases[] = {
      {json::parse(R"({"b": 1, "a": {"y": 2, "x": 3}})"), "{a:{x:3,y:2},b:1}"},
      {json::parse(R"([1, [true, null], "s"])"), R"([1,[true,null],"s"])"},
      {json::parse(R"({"a b": "x\"y", "n": 2.5})"), R"({a b:"x\"y",n:2.5})"},
      {json::object(), "{}"},
      {json::array(), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_json(c.value), c.canonical) << c.value.dump();

  // SipHash-1-3, zero keys, over mail 0xFF send_email 0xFF {to:"a"} 0xFF.
  EXPECT_EQ(dedup_key("mail", "send_email", json{{"to", "a"}}), "3909d47b60b317d2");
  // Member order must not matter, or the same call written differently would escape the hold.
  EXPECT_EQ(dedup_key("s", "t", json::parse(R"({"b": 1, "a": {"y": 2, "x": 3}})")),
            dedup_key("s", "t", json::parse(R"({"a": {"x": 3, "y": 2}, "b": 1})")));
  // The order of array elements does carry meaning, so it changes the key.
  EXPECT_NE(dedup_key("s", "t", json::parse("[1, 2]")), dedup_key("s", "t", json::parse("[2, 1]")));
  EXPECT_NE(dedup_key("one", "send_email", json{{"to", "a"}}), dedup_key("two", "send_email", json{{"to", "a"}}));
}

class HoldTest : public testing::CoreDbTest {
 protected:
  // Whether the call may go ahead at second `at`, and what it wrote to
  // standard error.
  bool check_at(std::int64_t at, const std::string& server = "mail", const std::string& tool = "send_email",
                const json& arguments = json{{"to", "a"}}) {
    ::testing::internal::CaptureStderr();
    // The clock gives a fixed second, so the tests step through the window without waiting.
    const bool allowed = check_duplicate(*db_, server, tool, arguments, [at] { return at; });
    // Ends the capture begun above; each call needs its own, so that the text belongs to that call
    // alone.
    last_stderr_ = ::testing::internal::GetCapturedStderr();
    return allowed;
  }
  bool table_exists() {
    // A failed lookup counts as no table.
    return db_->with([](sqlite::Connection& c) { return c.table_exists("mutation_dedup").value_or(false); });
  }
  std::string last_stderr_;
};

// The second run shows that a call let through after expiry starts a new hold: t + 17 is held by
// the row of t + 16. The third shows that a refused call does not extend the first: the row still
// says t, so t + 16 is free despite the attempt at t + 10.
TEST_F(HoldTest, WindowCountsFifteenSecondsFromTheFirstCall) {
  const std::int64_t t = 1'700'000'000;
  struct Step {
    std::int64_t at;
    bool allowed;
  };
  // Each row: a run of calls starting afresh on its own server.
  const std::vector<std::vector<Step>> runs = {
      {{t, true}, {t + 15, false}},
      {{t, true}, {t + 16, true}, {t + 17, false}},
      {{t, true}, {t + 10, false}, {t + 16, true}},
  };
  int server = 0;
  for (const auto& run : runs) {
    // A server name of its own gives each run its own key, so all of them can start at t.
    const std::string name = "mail" + std::to_string(server++);
    for (const auto& step : run) {
      EXPECT_EQ(check_at(step.at, name), step.allowed) << name << " at t+" << step.at - t;
      if (!step.allowed) {
        EXPECT_EQ(last_stderr_, "[mutation-dedup] suppressed duplicate " + name +
                                    "::send_email (within 15s window)\n");
      } else {
        EXPECT_EQ(last_stderr_, "");
      }
    }
  }
}

TEST_F(HoldTest, DifferentArgumentsOrServersAreNotHeldAgainstEachOther) {
  const std::int64_t t = 1'700'000'000;
  EXPECT_TRUE(check_at(t, "mail", "send_email", json{{"to", "a"}}));
  EXPECT_TRUE(check_at(t + 1, "mail", "send_email", json{{"to", "b"}}));
  EXPECT_TRUE(check_at(t + 1, "other", "send_email", json{{"to", "a"}}));
  // Repeats the first call after the two others, to show that their rows did not displace its
  // hold.
  EXPECT_FALSE(check_at(t + 2, "mail", "send_email", json{{"to", "a"}}));
}

TEST_F(HoldTest, ExpiredHoldsOfOtherKeysAreCleanedAway) {
  const std::int64_t t = 1'700'000'000;
  ASSERT_TRUE(check_at(t, "mail", "send_email", json{{"to", "a"}}));
  // The window now starts at t + 5, so the row made at t is dropped although its key is a
  // different one.
  ASSERT_TRUE(check_at(t + 20, "mail", "send_email", json{{"to", "b"}}));
  auto rows = db_->with([](sqlite::Connection& c) { return c.query_int("SELECT COUNT(*) FROM mutation_dedup"); });
  ASSERT_TRUE(rows);
  // The row left is that of the second call, to "b".
  EXPECT_EQ(*rows, 1);
}

TEST_F(HoldTest, ToolThatChangesNothingNeverTouchesTheDatabase) {
  // Run twice because a recorded first call would show up as a held second one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(check_at(1'700'000'000, "mail", "get_sent_messages"));
    EXPECT_EQ(last_stderr_, "");
  }
  // The table is created on the first record, so its absence shows that no call got that far.
  EXPECT_FALSE(table_exists());
}

TEST_F(HoldTest, UnavailableDatabaseFailsOpenWithOneLineEachCall) {
  // An immutable database cannot be written, so the hold's table can be neither created nor
  // filled.
  auto snapshot = db::Database::open_immutable((dir_.path() / "orv-core.db").string());
  ASSERT_TRUE(snapshot) << snapshot.error().chain();
  for (int i = 0; i < 2; ++i) {
    ::testing::internal::CaptureStderr();
    // The second round passes as well, since the first could not leave a row behind.
    EXPECT_TRUE(check_duplicate(**snapshot, "mail", "send_email", json{{"to", "a"}}, [] { return 1'700'000'000; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[mutation-dedup] DB error, failing open (allowing mail::send_email): ")) << err;
    // The error text must not bring line breaks of its own: one failure is one line in the log.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
}  // namespace orv::mutation_dedup
