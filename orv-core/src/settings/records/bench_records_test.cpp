// Reading the entries of the benches' golden files straight from their text.
#include "records/bench_records.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::Case;
using testing::expect_outcomes;
using testing::fails;
using testing::past;
using testing::read_both;
using testing::reads;

// Checks how the benches' golden records are read from JSON objects and arrays, and the exact
// message for each malformed input. Each test pairs a few good readings with a table of expected
// outcomes, and ends with round trips. Most cases expect one outcome; a Case spells out two where
// the two ways of reading disagree.
TEST(BenchRecords, GoldenEntry) {
  const auto entry = read_both<GoldenEntry>(R"({"id":"g1","expect":["tea"],"queries":["what drink"]})");
  EXPECT_FALSE(entry.note.has_value());
  // Array elements fill the members in the order fields() names them. The trailing optional note
  // may be left out, so three elements read, yet the error for two elements still speaks of 4.
  EXPECT_EQ(read_both<GoldenEntry>(R"(["g1",[],["q"]])").queries, std::vector<std::string>{"q"});
  const std::string twice = R"({"id":"g","id":"h","expect":[],"queries":[]})";
  // The repeated `id` is accepted by one way of reading and refused by the other, so both outcomes
  // are written out.
  expect_outcomes<GoldenEntry>({
      Case{twice, "<ok>", "duplicate field `id`" + past(twice, R"("id":"g","id")")},
      fails(R"({"id":"g","queries":[]})", "missing field `expect`", R"({"id":"g","queries":[]})"),
      fails(R"({"id":"g","expect":"tea","queries":[]})", "invalid type: string \"tea\", expected a sequence",
            R"("tea")"),
      fails(R"(["g",[]])", "invalid length 2, expected struct GoldenEntry with 4 elements", R"(["g",[]])"),
      reads(R"(["g",[],[],null])"),
  });
  testing::expect_round_trip(GoldenEntry{"g1", {"a", "b"}, {"q1"}, "note"});
}

TEST(BenchRecords, InjectCases) {
  EXPECT_EQ(read_both<MustInject>(R"({"q":"x","expect":["y"]})").expect, std::vector<std::string>{"y"});
  EXPECT_EQ(read_both<SilentEntry>(R"(["hello"])").q, "hello");
  const std::string long_silent = R"(["q","extra"])";
  // Both members are required here, so the array form has no element that may be left out.
  expect_outcomes<MustInject>({
      fails(R"({"q":"x"})", "missing field `expect`", R"({"q":"x"})"),
      fails(R"(["x"])", "invalid length 1, expected struct MustInject with 2 elements", R"(["x"])"),
  });
  // `expect` is an unknown key for this record and is passed over, so the error names the missing
  // `forbid`. A null inside a list of strings is an error, whereas a null note in GoldenEntry
  // reads as absent.
  expect_outcomes<MustNotLeak>({
      fails(R"({"q":"x","expect":["y"]})", "missing field `forbid`", R"({"q":"x","expect":["y"]})"),
      fails(R"({"q":"x","forbid":[null]})", "invalid type: null, expected a string", "null"),
  });
  // Both ways of reading refuse the extra element, but with different words: one reports the
  // length 2, the other the text left over after the first element.
  expect_outcomes<SilentEntry>({
      fails("[]", "invalid length 0, expected struct SilentEntry with 1 element", "[]"),
      Case{long_silent, "invalid length 2, expected fewer elements in array",
           "trailing characters" + past(long_silent, ",\"")},
      fails("{}", "missing field `q`", "{}"),
  });
  testing::expect_round_trip(MustInject{"x", {"y"}});
  testing::expect_round_trip(MustNotLeak{"x", {"secret"}});
  testing::expect_round_trip(SilentEntry{"hi"});
}

TEST(BenchRecords, InjectGoldenReadsItsSevenKeysAndIgnoresOthers) {
  // Only exact top-level names count: the `floor` of 9 inside `notes` and the capitalised `Floor`
  // leave 0.5 untouched. The whole number 1 is accepted for the floating-point recall_bar, and
  // must_be_silent mixes the object and array forms in one list.
  const auto golden = read_both<InjectGolden>(R"({
    "version": 3, "floor": 0.5, "notes": {"floor": 9, "must_inject": "x"},
    "gap": 0.25, "max_items": 7, "recall_bar": 1,
    "must_inject": [{"q": "drink?", "expect": ["tea|coffee"], "why": "ignored too"}],
    "must_be_silent": [{"q": "weather?"}, ["hi"]],
    "must_not_leak": [{"q": "bank?", "forbid": ["IBAN"]}],
    "Floor": "not a key", "extra": [null]
  })");
  // The values are matched to members by position, so reordering the members of InjectGolden means
  // reordering this list, where the silent entries come before the leak cases.
  EXPECT_EQ(golden, (InjectGolden{0.5,
                                  0.25,
                                  7,
                                  1.0,
                                  {MustInject{"drink?", {"tea|coffee"}}},
                                  {SilentEntry{"weather?"}, SilentEntry{"hi"}},
                                  {MustNotLeak{"bank?", {"IBAN"}}}}));

  // With no known key present, each member keeps its initialiser from the struct; changing a
  // starter value there means changing it here.
  const auto starter = read_both<InjectGolden>(R"({"unknown": true})");
  EXPECT_EQ(starter.floor, 0.76);
  EXPECT_EQ(starter.gap, 0.15);
  EXPECT_EQ(starter.max_items, 4u);
  EXPECT_EQ(starter.recall_bar, 0.9);
  EXPECT_TRUE(starter.must_inject.empty() && starter.must_be_silent.empty() && starter.must_not_leak.empty());

  // A negative max_items is refused instead of wrapping to a huge unsigned number. A fault inside
  // a list element is tied to that element's own text, here the empty object.
  expect_outcomes<InjectGolden>({
      fails(R"({"max_items":-1})", "invalid value: integer `-1`, expected u64", "-1"),
      fails(R"({"recall_bar":"high"})", "invalid type: string \"high\", expected f64", R"("high")"),
      fails(R"({"must_be_silent":[{}]})", "missing field `q`", "{}"),
      fails(R"({"must_not_leak":{"q":"x"}})", "invalid type: map, expected a sequence", R"("must_not_leak":)"),
  });
  testing::expect_round_trip(golden);
}

}  // namespace
}  // namespace orv::records
