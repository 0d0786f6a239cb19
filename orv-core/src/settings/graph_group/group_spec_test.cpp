// Reading group specs and group steps in both JSON forms: the step
// defaults, the kinds of each key, the array form and the step list.
#include "graph_group/group_spec.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::graph_group {
namespace {

using records::testing::Case;
using records::testing::expect_outcomes;
using records::testing::fails;
using records::testing::past;
using records::testing::read_both;
using records::testing::reads;

// Checks how group specs and steps are read from JSON and how branch results are written to it.
// The reading tests go from accepted input, with its defaults, to rejected input with the exact
// error messages, and then write a spec and read it back. The last test builds results directly
// and compares the dumped text, since there the order of the keys matters.
TEST(GroupSpecRecord, Defaults) {
  const auto step = read_both<GroupStep>(R"({"server":"fs","tool":"read"})");
  EXPECT_FALSE(step.id || step.on_fail || step.timeout_ms);
  EXPECT_TRUE(step.args.is_null());

  // The timeout is 2^64 - 1, the largest the field can hold; passing it through a double or a
  // signed integer would change it.
  const auto full = read_both<GroupStep>(
      R"({"id":"s1","server":"fs","tool":"read","args":{"path":"/tmp","n":[1,null]},"on_fail":"whatever","timeout_ms":18446744073709551615})");
  // The keys are in another order here than in the input, which makes no difference when plain
  // json objects are compared.
  EXPECT_EQ(full.args, nlohmann::json::parse(R"({"n":[1,null],"path":"/tmp"})"));
  EXPECT_EQ(full.on_fail, "whatever");
  EXPECT_EQ(full.timeout_ms, 18446744073709551615u);

  // In the array form values are matched to fields in the order that fields() lists them, so "s"
  // is the id. The three optional fields at the end may be left out.
  const auto positional = read_both<GroupStep>(R"(["s","fs","read"])");
  EXPECT_EQ(positional.id, "s");
  EXPECT_EQ(positional.tool, "read");

  const auto spec = read_both<GroupSpec>(R"({"group":"g","width":2,"steps":[{"server":"a","tool":"b"}]})");
  EXPECT_EQ(spec.width, 2u);
  ASSERT_EQ(spec.steps.size(), 1u);
  // One list may mix both forms of a step. A null in the first position leaves the id absent and
  // still takes up its place, so "c" is the server.
  const auto bare = read_both<std::vector<GroupStep>>(R"([{"server":"a","tool":"b"},[null,"c","d"]])");
  ASSERT_EQ(bare.size(), 2u);
  EXPECT_EQ(bare[1].server, "c");
  EXPECT_FALSE(read_both<GroupSpec>(R"({"width":null,"steps":[]})").width.has_value());
}

TEST(GroupSpecRecord, Errors) {
  // One element more than the six fields of GroupStep. Its row below gives two different messages,
  // so it is written as a Case and not with fails().
  const std::string seven = R"(["s","fs","read",null,null,null,"x"])";
  // For timeout_ms, -5 is an integer out of range and so an invalid value, while 1.5 is an invalid
  // type. The last row fills the optional places with null and must read without error.
  expect_outcomes<GroupStep>({
      fails(R"({"server":"fs"})", "missing field `tool`", R"({"server":"fs"})"),
      fails(R"({"server":5,"tool":"t"})", "invalid type: integer `5`, expected a string", "5"),
      fails(R"({"server":"a","tool":"t","timeout_ms":-5})", "invalid value: integer `-5`, expected u64",
            "-5"),
      fails(R"({"server":"a","tool":"t","timeout_ms":1.5})",
            "invalid type: floating point `1.5`, expected u64", "1.5"),
      fails(R"({"server":"a","tool":"t","on_fail":false})",
            "invalid type: boolean `false`, expected a string", "false"),
      fails(R"(["s","fs"])", "invalid length 2, expected struct GroupStep with 6 elements",
            R"(["s","fs"])"),
      Case{seven, "invalid length 7, expected fewer elements in array",
           "trailing characters" + past(seven, "null,\"")},
      reads(R"(["s","fs","read",null,null,null])"),
  });
  // The empty array is reported as length 2, not 0: `group` and `width` may be absent, and 2 is
  // the position of `steps`, the first required field. A width of 2.0 is refused even though it is
  // a whole number.
  expect_outcomes<GroupSpec>({
      fails(R"({"group":"g"})", "missing field `steps`", R"({"group":"g"})"),
      fails(R"({"width":-1,"steps":[]})", "invalid value: integer `-1`, expected usize", "-1"),
      fails(R"({"width":2.0,"steps":[]})", "invalid type: floating point `2.0`, expected usize", "2.0"),
      fails(R"({"steps":{"server":"a"}})", "invalid type: map, expected a sequence", R"("steps":)"),
      fails(R"({"steps":[null]})", "invalid type: null, expected struct GroupStep", "null"),
      fails(R"({"steps":[{"server":"a","tool":"b"},{"tool":"c"}]})", "missing field `server`",
            R"({"tool":"c"})"),
      fails("[]", "invalid length 2, expected struct GroupSpec with 3 elements", "[]"),
      reads(R"([null,null,[]])"),
  });
}

TEST(GroupSpecRecord, RoundTrip) {
  GroupSpec spec;
  spec.group = "fan-out";
  spec.width = 4;
  // The values follow the member order of GroupStep, so moving a member there changes what these
  // lines mean. The arguments mix an integer, a fraction and a string to show that their types
  // survive.
  spec.steps.push_back(GroupStep{"a", "fs", "read", nlohmann::json::parse(R"({"p":[1,2.5,"x"]})"),
                                 "continue", 1000});
  // The opposite of the first step: every optional member is absent and the arguments are JSON
  // null.
  spec.steps.push_back(GroupStep{std::nullopt, "web", "fetch", nullptr, std::nullopt, std::nullopt});
  records::testing::expect_round_trip(spec);
}

TEST(GroupResults, KeysInOrderAndOptionalOnesOnlyWhenPresent) {
  // The last branch holds a null result and empty strings for the error and `on_fail`. They are
  // present, so their keys must appear, unlike those of the absent members in the other rows.
  const std::vector<BranchResult> branches = {
      {"s1", "fs", "read", BranchState::Ok, 12, 0, nlohmann::json::parse(R"({"b":1,"a":[true]})"), std::nullopt,
       std::nullopt},
      {"s2", "web", "fetch", BranchState::Failed, 3, 40, std::nullopt, "connection refused", "continue"},
      {"step_2", "orv-core", "t", BranchState::Timeout, 18446744073709551615u, 7, std::nullopt,
       "timed out after 50ms", std::nullopt},
      {"", "", "", BranchState::Ok, 0, 0, nlohmann::json(nullptr), "", ""},
  };
  EXPECT_EQ(results_json(branches).dump(),
            R"({"results":[)"
            R"({"id":"s1","server":"fs","tool":"read","state":"ok","elapsed_ms":12,"lane_wait_ms":0,"result":{"a":[true],"b":1}},)"
            R"({"id":"s2","server":"web","tool":"fetch","state":"failed","elapsed_ms":3,"lane_wait_ms":40,"error":"connection refused","on_fail":"continue"},)"
            R"({"id":"step_2","server":"orv-core","tool":"t","state":"timeout","elapsed_ms":18446744073709551615,"lane_wait_ms":7,"error":"timed out after 50ms"},)"
            R"({"id":"","server":"","tool":"","state":"ok","elapsed_ms":0,"lane_wait_ms":0,"result":null,"error":"","on_fail":""}]})");
  EXPECT_EQ(results_json({}).dump(), R"({"results":[]})");
}

}  // namespace
}  // namespace orv::graph_group
