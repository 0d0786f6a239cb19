// Reading circle members, deltas and facts, and principal-batch facts,
// straight from batch text: defaults (v and epoch 1), the array form, and a
// failing fact failing the whole list.
#include "memory/import/circle_records.h"

#include <gtest/gtest.h>

#include "memory/import/principal_records.h"
#include "support/json_forms.h"
#include "util/json_instances.h"

namespace orv::memory::import {
namespace {

using records::testing::Case;
using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::outcome;
using records::testing::past;
using records::testing::read_both;
using records::testing::reads;

// Stands in for the circle batch: its `members` and `deltas` lists.
struct Batch {
  static constexpr std::string_view kName = "ApplyRequest";
  std::string circle_id;
  std::vector<circle::Member> members;
  std::vector<circle::Delta> deltas;
  // Only circle_id is required, so a batch text may leave out either list, as the failing batch in
  // the Errors test does with `members`.
  void fields(auto& f) {
    f.required("circle_id", circle_id);
    f("members", members);
    f("deltas", deltas);
  }
};

TEST(CircleRecords, Defaults) {
  const auto delta = read_both<circle::Delta>(R"({"id":"d1","op":"add"})");
  EXPECT_EQ(delta.v, 1u);
  EXPECT_EQ(delta.epoch, 1u);
  EXPECT_EQ(delta.seq, 0);
  EXPECT_EQ(delta.at, 0);
  EXPECT_EQ(delta.contributor, "");
  // One check covers both optionals: it fails if either of them is set.
  EXPECT_FALSE(delta.fact || delta.target);

  // The role stays empty when read; it is upsert_circle_rows that later writes "member" in its
  // place.
  EXPECT_EQ(read_both<circle::Member>(R"({"user_id":"u"})"), (circle::Member{"u", "", "", false}));
  EXPECT_EQ(read_both<circle::Member>(R"(["u"])"), (circle::Member{"u", "", "", false}));

  // Keys are matched by name: any order reads the same fact.
  const auto fact = read_both<circle::Fact>(R"({"said_by":"ann","tag":"food","text":"likes tea","id":"f1"})");
  EXPECT_EQ(fact, (circle::Fact{"f1", "likes tea", "food", "ann"}));
  EXPECT_EQ(read_both<circle::Fact>(R"({"id":"f1","text":"likes tea","tag":"food","said_by":"ann"})"), fact);
  EXPECT_EQ(read_both<circle::Fact>(R"(["f1","likes tea","food","ann"])"), fact);

  // Items fill the fields in the order of Delta::fields: v 2, id "d", seq 5, epoch 3, op "remove".
  // The four after that keep their defaults, which is allowed since none of them is required. The
  // reader takes op as plain text and does not check it against known operations.
  const auto positional = read_both<circle::Delta>(R"([2,"d",5,3,"remove"])");
  EXPECT_EQ(positional.v, 2u);
  EXPECT_EQ(positional.op, "remove");
  EXPECT_EQ(positional.at, 0);

  EXPECT_EQ(read_both<principal::Fact>(R"({"text":"t"})"), (principal::Fact{"t", std::nullopt}));
  EXPECT_EQ(read_both<principal::Fact>(R"(["t","tag"])").tag, "tag");
}

TEST(CircleRecords, Errors) {
  const std::string twice = R"({"id":"d","op":"add","op":"remove"})";
  // 4294967296 is 2^32, one more than a u32 can hold. In the array cases the reported length is
  // the index of the first required field that is missing, not the number of items: id has index
  // 1, so both "[]" and "[1]" report 1. In [1,"d"] seq and epoch take their defaults and op, at
  // index 4, is the one missed, so it reports 4 just as [1,"d",2,3] does.
  expect_outcomes<circle::Delta>({
      fails(R"({"id":"d1"})", "missing field `op`", R"({"id":"d1"})"),
      fails(R"({"op":"add","id":"d","fact":{"text":"t"}})", "missing field `id`", R"({"text":"t"})"),
      fails(R"({"id":"d","op":"add","v":-1})", "invalid value: integer `-1`, expected u32", "-1"),
      fails(R"({"id":"d","op":"add","epoch":4294967296})",
            "invalid value: integer `4294967296`, expected u32", "4294967296"),
      fails(R"({"id":"d","op":"add","at":1.5})", "invalid type: floating point `1.5`, expected i64", "1.5"),
      // `v` defaults, so an empty or one-item array misses `id` first; then `op`.
      fails("[]", "invalid length 1, expected struct Delta with 9 elements", "[]"),
      fails("[1]", "invalid length 1, expected struct Delta with 9 elements", "[1]"),
      fails(R"([1,"d"])", "invalid length 4, expected struct Delta with 9 elements", R"([1,"d"])"),
      fails(R"([1,"d",2,3])", "invalid length 4, expected struct Delta with 9 elements", R"([1,"d",2,3])"),
      Case{twice, "<ok>", "duplicate field `op`" + past(twice, R"("op":"add","op")")},
  });
  // user_id is the first field and required, so an empty array fails at index 0, unlike a Delta,
  // whose first field has a default.
  expect_outcomes<circle::Member>({
      fails("[]", "invalid length 0, expected struct Member with 4 elements", "[]"),
      fails(R"({"name":"Ann"})", "missing field `user_id`", R"({"name":"Ann"})"),
      fails(R"({"user_id":"u","removed":"no"})", "invalid type: string \"no\", expected a boolean",
            R"("no")"),
  });
  // Fact requires both id and text, so an array with the id alone stops at index 1.
  expect_outcomes<circle::Fact>({
      fails(R"(["f1"])", "invalid length 1, expected struct Fact with 4 elements", R"(["f1"])"),
      fails(R"({"id":"f","text":"t","said_by":{}})", "invalid type: map, expected a string",
            R"("said_by":)"),
  });
  // The last case reads although it has a null tag and a key that the struct does not know: null
  // counts as absent for an optional, and the extra key is ignored.
  expect_outcomes<principal::Fact>({
      fails("[]", "invalid length 0, expected struct Fact with 2 elements", "[]"),
      fails(R"({"tag":"x"})", "missing field `text`", R"({"tag":"x"})"),
      reads(R"({"text":"t","tag":null,"id":"ignored"})"),
  });

  // A failing fact fails the whole list, and the batch with it.
  const std::string batch =
      "{\"circle_id\": \"c\",\n"
      " \"deltas\": [{\"id\": \"d1\", \"op\": \"add\"},\n"
      "            {\"id\": \"d2\", \"op\": \"add\", \"fact\": {\"text\": \"t\"}}]}";
  // Column 59 is the closing brace of the inner fact object: 12 spaces of indent, 34 characters up
  // to the fact, then the 13 of {"text": "t"}. Only at that brace is it certain that no id will
  // follow.
  EXPECT_EQ(outcome(config::json_record::read_text<Batch>(batch)), "missing field `id` at line 3 column 59");
  // The same list read without a batch around it: the first delta is good, yet no partial list
  // comes back.
  auto deltas = config::json_record::read_text<std::vector<circle::Delta>>(
      R"([{"id":"d1","op":"add"},{"id":"d2","op":"add","fact":{"text":"t"}}])");
  EXPECT_FALSE(deltas.has_value());
}

TEST(CircleRecords, RoundTrip) {
  // The fact has no tag but a said_by, and the delta has no target, so absent and present
  // optionals both make the trip.
  records::testing::expect_round_trip(
      circle::Delta{3, "d1", 7, 2, "add", 1700000000, "ann", circle::Fact{"f", "t", std::nullopt, "bob"},
                    std::nullopt});
  records::testing::expect_round_trip(circle::Member{"u", "Ann", "founder", true});
  records::testing::expect_round_trip(principal::Fact{"likes tea", "food"});
}

TEST(CircleRecords, WrittenForms) {
  // Comparing the dumped text, not parsed values, pins the key order and shows that absent options
  // leave no null behind.
  EXPECT_EQ(circle::fact_json({"f1", "likes tea", std::nullopt, std::nullopt}).dump(),
            R"({"id":"f1","text":"likes tea"})");
  EXPECT_EQ(circle::fact_json({"f1", "likes tea", "food", "ann"}).dump(),
            R"({"id":"f1","text":"likes tea","tag":"food","said_by":"ann"})");
  EXPECT_EQ(circle::fact_json({"f1", "t", std::nullopt, "ann"}).dump(), R"({"id":"f1","text":"t","said_by":"ann"})");
  EXPECT_EQ(config::json_record::to_json(principal::PrincipalFactRow{"chatgpt", "likes tea"}).dump(),
            R"({"source":"chatgpt","text":"likes tea"})");
}

}  // namespace
}  // namespace orv::memory::import
