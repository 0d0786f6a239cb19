// Reading turn-log event and blob rows in both JSON forms: the column
// defaults, the required columns, and the kinds each column takes.
#include "records/turn_event_rows.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::expect_outcomes;
using testing::fails;
using testing::read_both;
using testing::reads;

// Puts extra in just before the closing brace, so it must be empty or start with a comma:
// `,"ms":1.5` gives a seventh key after the six required ones. A key that the base text already
// holds would appear twice.
std::string event_with(std::string_view extra) {
  return std::string(R"({"turn_id":"t","conversation_id":"c","seq":1,"at":"2026-01-01 00:00:00",)") +
         R"("kind":"user_text","content_hash":"h")" + std::string(extra) + "}";
}

TEST(TurnEventRowRecord, Defaults) {
  const auto row = read_both<TurnEventRow>(event_with(""));
  EXPECT_EQ(row.chars, 0);
  EXPECT_EQ(row.source, "gateway");
  // An optional in a condition tells only whether a value is present, so even a stored 0 or empty
  // string would fail here.
  EXPECT_FALSE(row.lane || row.trust || row.provider || row.ms || row.payload || row.payload_ref ||
               row.meta);
  // `at` is carried as given; its form is not examined here.
  const auto any_at = read_both<TurnEventRow>(
      R"({"turn_id":"t","conversation_id":"c","seq":-4,"at":"yesterday","kind":"k","content_hash":"h","meta":"{\"a\":1}","ms":null,"source":"hook"})");
  EXPECT_EQ(any_at.at, "yesterday");
  // seq is a plain signed number with no lower bound in the row, so -4 comes through unchanged.
  EXPECT_EQ(any_at.seq, -4);
  // The comparison is with the unescaped text: the input's \" have become plain quotes, and the
  // JSON inside stays a string that is not parsed.
  EXPECT_EQ(any_at.meta, R"({"a":1})");
  EXPECT_EQ(any_at.source, "hook");

  // Unlike in the event row, chars is a required key of a blob, so a zero has to be written out;
  // only payload may be left out.
  const auto blob = read_both<TurnBlobRow>(R"({"ref":"r","kind":"k","chars":0,"first_seen":"f"})");
  EXPECT_FALSE(blob.payload.has_value());
}

TEST(TurnEventRowRecord, Errors) {
  // Array elements are matched by position in the order of fields(). content_hash is the eleventh,
  // so ten elements stop short of a required column, while eleven suffice and the last four take
  // their defaults. The integer 9223372036854775808 is 2^63, one more than an int64 holds. source
  // is a plain string with a default, so it may be absent but not null.
  expect_outcomes<TurnEventRow>({
      fails(R"({"turn_id":"t","conversation_id":"c","seq":3.0,"at":"a","kind":"k","content_hash":"h"})",
            "invalid type: floating point `3.0`, expected i64", "3.0"),
      fails(event_with(R"(,"meta":{"a":1})"), "invalid type: map, expected a string", R"("meta":)"),
      fails(event_with(R"(,"chars":9223372036854775808)"),
            "invalid value: integer `9223372036854775808`, expected i64", "9223372036854775808"),
      fails(event_with(R"(,"ms":1.5)"), "invalid type: floating point `1.5`, expected i64", "1.5"),
      fails(event_with(R"(,"source":null)"), "invalid type: null, expected a string", "null"),
      fails(R"({"conversation_id":"c","seq":1,"at":"a","kind":"k"})", "missing field `turn_id`",
            R"({"conversation_id":"c","seq":1,"at":"a","kind":"k"})"),
      fails(R"(["t","c",1,"a","k",null,null,null,0,null])",
            "invalid length 10, expected struct TurnEventRow with 15 elements",
            R"(["t","c",1,"a","k",null,null,null,0,null])"),
      reads(R"(["t","c",1,"a","k",null,null,null,0,null,"h"])"),
  });
  // payload is fourth and the required first_seen fifth, so the array form needs a null to hold
  // the payload's place.
  expect_outcomes<TurnBlobRow>({
      fails(R"({"ref":"r","kind":"k","first_seen":"f"})", "missing field `chars`",
            R"({"ref":"r","kind":"k","first_seen":"f"})"),
      fails(R"({"ref":"r","kind":"k","chars":"5","first_seen":"f"})",
            "invalid type: string \"5\", expected i64", R"("5")"),
      reads(R"(["r","k",3,null,"f"])"),
  });
  // null is not taken for an empty list, and one bad element fails the whole list even though the
  // row before it is good.
  expect_outcomes<std::vector<TurnEventRow>>({
      fails("null", "invalid type: null, expected a sequence", "null"),
      fails("[" + event_with("") + ",7]", "invalid type: integer `7`, expected struct TurnEventRow",
            ",7"),
  });
}

TEST(TurnEventRowRecord, RoundTrip) {
  // trust, provider and payload stay unset and source keeps its default, so the trip covers absent
  // columns as well as filled ones.
  TurnEventRow row;
  row.turn_id = "t1";
  row.conversation_id = "c1";
  row.seq = 3;
  row.at = "2026-02-03 04:05:06";
  row.kind = "tool_call";
  row.lane = "history";
  row.chars = 120;
  row.ms = 42;
  row.content_hash = "abc";
  row.payload_ref = "blob-1";
  row.meta = R"({"tool":"x"})";
  testing::expect_round_trip(row);
  // The braces fill the members in declaration order: ref, kind, chars, payload, first_seen.
  // Reordering the struct would change what this line builds.
  testing::expect_round_trip(TurnBlobRow{"blob-1", "tool_result", 5, "hello", "2026-02-03 04:05:06"});
}

}  // namespace
}  // namespace orv::records
