// Reading orchestration options and interview key states from parsed JSON
// values, the task ledger's `interview` object included.
#include "records/brain_records.h"

#include <gtest/gtest.h>

#include <map>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::expect_outcomes;
using testing::fails;
using testing::read_both;
using testing::reads;

// Checks how orchestration options and interview key states are read from JSON, in object and
// array form, and the exact message for each bad value. The two records differ in strictness: an
// option needs its label and intent, while a key state can be read from nothing at all. The last
// part reads a whole map of key states out of a parsed ledger, as one nested value.
TEST(OrchestrationOptionRecord, ReadsAndFails) {
  const auto option = read_both<OrchestrationOption>(
      R"({"label":"Yes","intent":"confirm","parameters":{"n":1}})");
  EXPECT_EQ(option.parameters, nlohmann::json::parse(R"({"n":1})"));
  // A null for parameters gives an empty optional, not an optional holding a JSON null.
  EXPECT_FALSE(read_both<OrchestrationOption>(R"({"label":"a","intent":"b","parameters":null})")
                   .parameters.has_value());
  // The array form needs all three elements, even though parameters is an optional member. Its
  // content is free-form JSON, so a list reads as well as an object.
  expect_outcomes<OrchestrationOption>({
      fails(R"({"label":"Yes"})", "missing field `intent`", R"({"label":"Yes"})"),
      fails(R"(["Yes","confirm"])", "invalid length 2, expected struct OrchestrationOption with 3 elements",
            R"(["Yes","confirm"])"),
      reads(R"(["Yes","confirm",[1,2]])"),
      fails(R"({"label":true,"intent":"b"})", "invalid type: boolean `true`, expected a string", "true"),
  });
  testing::expect_round_trip(OrchestrationOption{"Yes", "confirm", nlohmann::json::parse("[1,\"x\"]")});
}

TEST(KeyStateRecord, ReadsAndFails) {
  // No key is required, so an empty object and an empty array both give the default state. A
  // shorter array fills from the front: [2] sets asked and leaves the rest.
  EXPECT_EQ(read_both<KeyState>("{}"), KeyState{});
  EXPECT_EQ(read_both<KeyState>("[]"), KeyState{});
  EXPECT_EQ(read_both<KeyState>(R"([2])").asked, 2u);
  // 4294967295 is the largest unsigned 32-bit value; the skipped case below uses 4294967296, one
  // more, and fails. A number written 3.0 is refused although it is whole.
  const auto state = read_both<KeyState>(R"({"asked":4294967295,"skipped":1,"answered_at":"2026-01-01 09:00:00"})");
  EXPECT_EQ(state.asked, 4294967295u);
  EXPECT_EQ(state.answered_at, "2026-01-01 09:00:00");
  EXPECT_FALSE(state.answer_hint.has_value());
  expect_outcomes<KeyState>({
      fails(R"({"asked":3.0})", "invalid type: floating point `3.0`, expected u32", "3.0"),
      fails(R"({"asked":-1})", "invalid value: integer `-1`, expected u32", "-1"),
      fails(R"({"skipped":4294967296})", "invalid value: integer `4294967296`, expected u32",
            "4294967296"),
      fails(R"({"answer_hint":false})", "invalid type: boolean `false`, expected a string", "false"),
  });

  // The ledger's `interview` object: key states by question key.
  const auto ledger = nlohmann::json::parse(
      R"({"tasks":[],"interview":{"name":{"asked":1},"tz":{"skipped":2,"answer_hint":"CET"}}})");
  // The map's keys are the question names, and each value is read as its own KeyState, so `tz`
  // gets skipped and a hint while asked stays 0.
  auto interview = config::json_record::read_value<std::map<std::string, KeyState>>(ledger["interview"]);
  ASSERT_TRUE(interview.has_value());
  EXPECT_EQ(interview->at("name").asked, 1u);
  EXPECT_EQ(interview->at("tz").answer_hint, "CET");
  auto bad = config::json_record::read_value<std::map<std::string, KeyState>>(
      nlohmann::json::parse(R"({"name":{"asked":"once"}})"));
  // One bad entry fails the whole map, and the message gives the type error without naming the
  // question it came from.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid type: string \"once\", expected u32");
  testing::expect_round_trip(KeyState{3, 1, "2026-01-01 09:00:00", "hint"});
}

}  // namespace
}  // namespace orv::records
