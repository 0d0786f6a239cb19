// Circle batches and ledgers read from their text (object and array forms),
// the ledger's written layout, and the admission checks in their order.
#include "memory/import/circle_formats.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"
#include "util/json_instances.h"

namespace orv::memory::import::circle {
namespace {

using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::outcome;
using records::testing::read_both;
using records::testing::reads;

// Feeds literal JSON to the batch and ledger readers, compares the values or exact error texts
// they give, and runs the admission checks on parsed batches. The batch tests cover defaults,
// refusals and which of several faults is reported. The ledger tests read the same deltas from
// several layouts, then compare the written text byte for byte and read it back. The tests share
// no state and can run in any order. Since messages and layout are matched exactly, a change of
// wording, field order or default shows up here.
TEST(CircleBatch, ReadsBothFormsWithDefaults) {
  const ApplyRequest bare = read_both<ApplyRequest>(R"({"circle_id":"c1"})");
  EXPECT_EQ(bare, (ApplyRequest{1, "c1", "", "", 1, {}, {}}));
  EXPECT_EQ(read_both<ApplyRequest>(R"({"circle_id":"c1","extra":5})"), bare);
  EXPECT_EQ(read_both<ApplyRequest>(R"([1,"c1"])"), bare);

  // Members and deltas may mix object and array form within one list: ["u2","Bo"] fills user_id
  // and name by position and leaves the rest at their defaults.
  const std::string object =
      R"({"v":0,"circle_id":"fam","name":"Family","founder_user_id":"u1","epoch":3,)"
      R"("members":[{"user_id":"u1","role":"founder"},["u2","Bo"]],)"
      R"("deltas":[{"id":"d1","op":"add","seq":-3,"fact":{"id":"f1","text":"likes tea"}},)"
      R"({"id":"d2","op":"forget","fact":null,"target":"f1"},{"id":"d3","op":"add","fact":null}]})";
  const ApplyRequest full = read_both<ApplyRequest>(object);
  // A given 0 must survive reading and not turn into the default 1, since admit looks at the
  // number as sent.
  EXPECT_EQ(full.v, 0u);
  EXPECT_EQ(full.epoch, 3u);
  EXPECT_EQ(full.founder_user_id, "u1");
  EXPECT_EQ(full.members,
            (std::vector<Member>{{"u1", "", "founder", false}, {"u2", "Bo", "", false}}));
  ASSERT_EQ(full.deltas.size(), 3u);
  EXPECT_EQ(full.deltas[0].seq, -3);
  EXPECT_EQ(full.deltas[0].fact, (Fact{"f1", "likes tea", std::nullopt, std::nullopt}));
  EXPECT_EQ(full.deltas[1].target, "f1");
  EXPECT_FALSE(full.deltas[1].fact);
  // An explicit null and an absent key both leave the optional empty; d3 has "fact":null here and
  // no fact at all in the array text below, yet the two batches must be equal.
  EXPECT_FALSE(full.deltas[2].fact || full.deltas[2].target);

  // Positions follow the order of the calls in fields(), so d2 has to spell out its defaults (seq
  // 0, epoch 1, at 0, empty contributor) and a null fact to reach target in ninth place.
  const std::string array =
      R"([0,"fam","Family","u1",3,[{"user_id":"u1","role":"founder"},["u2","Bo"]],)"
      R"([{"id":"d1","op":"add","seq":-3,"fact":{"id":"f1","text":"likes tea"}},)"
      R"([1,"d2",0,1,"forget",0,"",null,"f1"],{"id":"d3","op":"add"}]])";
  EXPECT_EQ(read_both<ApplyRequest>(array), full);
  EXPECT_EQ(ApplyRequest::from_json(array).value(), full);
}

TEST(CircleBatch, RefusesMalformedBatches) {
  // A failing row pairs the message with the piece of JSON it concerns, so the second row must
  // point at the second delta and not at the whole batch. "[]" reports length 1 because v at index
  // 0 may be left out, while circle_id at index 1 is the first required element.
  expect_outcomes<ApplyRequest>({
      fails(R"({"name":"Family"})", "missing field `circle_id`", R"({"name":"Family"})"),
      fails(R"({"circle_id":"c","deltas":[{"id":"d1","op":"add"},{"op":"add"}]})",
            "missing field `id`", R"({"op":"add"})"),
      fails(R"({"circle_id":"c","deltas":[{"id":"d1"}]})", "missing field `op`", R"({"id":"d1"})"),
      fails(R"({"circle_id":"c","epoch":-1})", "invalid value: integer `-1`, expected u32", "-1"),
      fails(R"({"circle_id":"c","v":1.5})", "invalid type: floating point `1.5`, expected u32",
            "1.5"),
      fails("[]", "invalid length 1, expected struct ApplyRequest with 7 elements", "[]"),
      fails(R"({"circle_id":"c","members":[{"name":"x"}]})", "missing field `user_id`",
            R"({"name":"x"})"),
      reads(R"({"circle_id":"c","deltas":[{"id":"d","op":"add","seq":-3}]})"),
  });
  // The text reading finds a key given twice.
  EXPECT_EQ(outcome(ApplyRequest::from_json(R"({"circle_id":"a","circle_id":"b"})")),
            "duplicate field `circle_id` at line 1 column 28");
  // The column is that of the offending token's last character: the closing quote of "c1" is
  // character 4, just as 28 above is the closing quote of the second key.
  EXPECT_EQ(outcome(ApplyRequest::from_json("\"c1\"")),
            "invalid type: string \"c1\", expected struct ApplyRequest at line 1 column 4");
}

TEST(CircleBatch, AdmissionChecksRunInOrder) {
  const std::string ok_delta = R"({"id":"d1","op":"add"})";
  // The op is a known one, so only the version can get this delta refused; bad_op below is the
  // reverse, with the version left at its default 1.
  const std::string bad_version = R"({"id":"d3","v":2,"op":"add"})";
  const std::string bad_op = R"({"id":"d2","op":"rename"})";
  const std::string version_message =
      "this build applies circle format v1; the relay sent v2 — update orv and nothing was changed";
  const std::string delta_version =
      "delta d3 is format v2 and this build applies v1 — update orv; nothing was applied";
  const std::string delta_op =
      "delta d2 has op rename, which this build does not apply (v1 knows add, correct, forget) — "
      "update "
      "orv; nothing was applied";
  const auto batch = [](std::string id, std::string v, std::string deltas) {
    return R"({"circle_id":)" + id + R"(,"v":)" + v + R"(,"deltas":[)" + deltas + "]}";
  };
  struct Row {
    std::string json;
    std::string expected;
  };
  // Rows with several faults pin the order: the first has a bad id, batch version 2 and a delta of
  // version 2, and must report the id. The 64 and 65 character ids sit on either side of the
  // length limit, version 0 passes for batch and delta alike, and "Add" shows that ops are matched
  // case-sensitively.
  const std::vector<Row> rows = {
      {batch(R"("a b")", "2", bad_version), "circle_id must be [A-Za-z0-9_-]{1,64}"},
      {batch('"' + std::string(65, 'x') + '"', "1", ""), "circle_id must be [A-Za-z0-9_-]{1,64}"},
      {batch(R"("")", "1", ""), "circle_id must be [A-Za-z0-9_-]{1,64}"},
      {batch(R"("team/1")", "1", ""), "circle_id must be [A-Za-z0-9_-]{1,64}"},
      {batch(R"("caf\u00e9")", "1", ""), "circle_id must be [A-Za-z0-9_-]{1,64}"},
      {batch('"' + std::string(64, 'x') + '"', "1", ""), "<ok>"},
      {batch(R"("Az09_-")", "0", ok_delta), "<ok>"},
      {batch(R"("c")", "2", bad_version + "," + bad_op), version_message},
      // Every delta's version is checked before any op.
      {batch(R"("c")", "1", bad_op + "," + ok_delta + "," + bad_version), delta_version},
      {batch(R"("c")", "1", ok_delta + "," + bad_op), delta_op},
      {batch(R"("c")", "1", R"({"id":"d2","op":"Add"})"),
       "delta d2 has op Add, which this build does not apply (v1 knows add, correct, forget) — "
       "update "
       "orv; nothing was applied"},
      {batch(R"("c")", "1",
             R"({"id":"a","op":"add"},{"id":"b","op":"correct"},{"id":"c","op":"forget","v":0})"),
       "<ok>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto request = ApplyRequest::from_json(row.json);
    // Reading has to succeed even for the rows that are refused, which proves that the refusal
    // comes from admit and not from the parser.
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(outcome(admit(*request)), row.expected);
  }
}

TEST(CircleLedger, ReadsBothDeltaForms) {
  const Ledger want{1,
                    "fam",
                    {{"d1", Delta{1, "d1", 4, 1, "add", 10, "u1",
                                  Fact{"f1", "t", "food", std::nullopt}, std::nullopt}},
                     {"d2", Delta{1, "d2", 5, 2, "forget", 11, "u2", std::nullopt, "f1"}}}};
  // v and epoch are left out, so the expected 1 and 1 come from the defaults of Delta.
  const std::string d1 = R"({"id":"d1","seq":4,"op":"add","at":10,"contributor":"u1",)"
                         R"("fact":{"id":"f1","text":"t","tag":"food"}})";
  const std::string d2 = R"({"id":"d2","seq":5,"epoch":2,"op":"forget","at":11,"contributor":"u2",)"
                         R"("target":"f1"})";
  // Some forms list d2 before d1, which must not matter because the map orders by id. In the last
  // form, keeping the later d1 instead would turn its op into "forget" and break the comparison.
  const std::vector<std::string> forms = {
      R"({"v":1,"circle_id":"fam","deltas":{"d2":)" + d2 + R"(,"d1":)" + d1 + "}}",
      R"({"circle_id":"fam","deltas":[)" + d2 + "," + d1 + "]}",
      R"([1,"fam",{"d1":)" + d1 + R"(,"d2":)" + d2 + "}]",
      R"([1,"fam",[)" + d1 + "," + d2 + "]]",
      // Of two deltas with one id the first stays.
      R"({"circle_id":"fam","deltas":[)" + d1 + "," + d2 + R"(,{"id":"d1","op":"forget"}]})",
  };
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    auto ledger = Ledger::from_json(form);
    ASSERT_TRUE(ledger) << ledger.error().message();
    EXPECT_EQ(*ledger, want);
  }
  // Unlike in a batch, circle_id is optional in a ledger, so both empty forms read as a default
  // Ledger.
  EXPECT_EQ(Ledger::from_json("{}").value(), (Ledger{1, "", {}}));
  EXPECT_EQ(Ledger::from_json("[]").value(), (Ledger{1, "", {}}));

  // The entry's key "d1" does not stand in for the delta's own id; column 28 is the brace closing
  // the inner object, where the field is found missing.
  EXPECT_EQ(outcome(Ledger::from_json(R"({"deltas":{"d1":{"op":"add"}}})")),
            "missing field `id` at line 1 column 28");
  // A value that does not open with '{' goes to the list reader, hence "a sequence" in the message
  // although an object would do too.
  EXPECT_EQ(outcome(Ledger::from_json(R"({"deltas":"d1"})")),
            "invalid type: string \"d1\", expected a sequence at line 1 column 14");
  EXPECT_EQ(outcome(Ledger::from_json(R"({"v":1,"v":1})")),
            "duplicate field `v` at line 1 column 10");
}

TEST(CircleLedger, WrittenLayoutReadsBack) {
  // Given out of order to show that "a-1" is written before "d2". Its version 2 is above what
  // admit accepts, but writing and reading a ledger carry the number through unchecked.
  const Ledger ledger{1,
                      "fam",
                      {{"d2", Delta{1, "d2", -1, 1, "forget", 0, "", std::nullopt, "f1"}},
                       {"a-1", Delta{2, "a-1", 3, 4, "add", 5, "u1",
                                     Fact{"f1", "t", std::nullopt, "bo"}, std::nullopt}}}};
  const std::string text = ledger_text(ledger);
  EXPECT_EQ(text,
            "{\n"
            "  \"v\": 1,\n"
            "  \"circle_id\": \"fam\",\n"
            "  \"deltas\": {\n"
            "    \"a-1\": {\n"
            "      \"v\": 2,\n"
            "      \"id\": \"a-1\",\n"
            "      \"seq\": 3,\n"
            "      \"epoch\": 4,\n"
            "      \"op\": \"add\",\n"
            "      \"at\": 5,\n"
            "      \"contributor\": \"u1\",\n"
            "      \"fact\": {\n"
            "        \"id\": \"f1\",\n"
            "        \"text\": \"t\",\n"
            "        \"said_by\": \"bo\"\n"
            "      }\n"
            "    },\n"
            "    \"d2\": {\n"
            "      \"v\": 1,\n"
            "      \"id\": \"d2\",\n"
            "      \"seq\": -1,\n"
            "      \"epoch\": 1,\n"
            "      \"op\": \"forget\",\n"
            "      \"at\": 0,\n"
            "      \"contributor\": \"\",\n"
            "      \"target\": \"f1\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(Ledger::from_json(text).value(), ledger);
  // An empty ledger still writes its three keys, with the empty object closed on the same line.
  EXPECT_EQ(ledger_text(Ledger{}), "{\n  \"v\": 1,\n  \"circle_id\": \"\",\n  \"deltas\": {}\n}");
}

}  // namespace
}  // namespace orv::memory::import::circle
