// The arguments that vary between two runs of one ask, the placeholder name
// of an argument and the free-text argument names.
#include "skill_proposer/varying_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::skill_proposer {
namespace {

using nlohmann::json;

// Tables of inputs and wanted results test varying_arguments, slot_var_name and is_query_like_arg.
// The varying_arguments tests build both runs from step(), which sets the last field of a
// TrajectoryStep to true, and pass the current run first and the earlier one second. That order
// matters: a slot argument found only in the current run is reported, one found only in the
// earlier run is not.
TrajectoryStep step(std::string server, std::string tool, json args) {
  return {std::move(server), std::move(tool), std::move(args), true};
}

// Equality with want covers order and repeats as well as content, so a changed sort or a dropped
// duplicate fails here too.
TEST(VaryingArguments, Cases) {
  struct Case {
    std::string name;
    std::vector<TrajectoryStep> current, earlier;
    std::vector<SlotArgument> want;
  };
  const auto send = [](json args) { return step("gmail", "send_message", std::move(args)); };
  // Numbers need care: nlohmann's == finds 5 and 5.0 equal, yet they must count as varying, also
  // inside an array. Comparing type tags alone would fail the other way, because json::parse
  // stores 5 as unsigned while std::int64_t{5} is signed, and these must match. In the
  // repeated-tool case both current calls are held against the earlier "c", so "b" is reported
  // although it equals the second earlier call.
  const std::vector<Case> cases = {
      {"a changing call with another addressee",
       {send({{"to", "bob@x.org"}, {"subject", "Hi"}})},
       {send({{"to", "ann@x.org"}, {"subject", "Yo"}})},
       {{"gmail", "send_message", "to"}}},
      {"a read call is skipped",
       {step("gmail", "search_messages", {{"to", "bob"}})},
       {step("gmail", "search_messages", {{"to", "ann"}})},
       {}},
      {"neither kind of word: compared",
       {step("net", "ping", {{"target", "a.org"}})},
       {step("net", "ping", {{"target", "b.org"}})},
       {{"net", "ping", "target"}}},
      {"a mutation word wins over a read word",
       {step("chat", "update_status", {{"user", "u1"}})},
       {step("chat", "update_status", {{"user", "u2"}})},
       {{"chat", "update_status", "user"}}},
      {"\"To\" against \"to\" is a missing value", {send({{"To", "bob"}})}, {send({{"to", "bob"}})},
       {{"gmail", "send_message", "To"}}},
      {"upper-case slot names count", {send({{"TO", "bob"}})}, {send({{"TO", "ann"}})},
       {{"gmail", "send_message", "TO"}}},
      {"missing before adds; only before adds nothing", {send({{"cc", "c"}})},
       {send({{"bcc", "b"}})}, {{"gmail", "send_message", "cc"}}},
      {"5 against 5.0 differ", {step("pay", "pay_invoice", {{"amount", 5}})},
       {step("pay", "pay_invoice", {{"amount", 5.0}})}, {{"pay", "pay_invoice", "amount"}}},
      {"a parsed 5 and a signed 5 are one value",
       {step("pay", "pay_invoice", json::parse(R"({"amount": 5, "price": -2})"))},
       {step("pay", "pay_invoice", {{"amount", std::int64_t{5}}, {"price", -2}})},
       {}},
      {"arrays and objects compare element by element",
       {send({{"recipients", json::array({"a", 1})}, {"target", {{"id", 1}}}, {"user", json::array({1, 2})}})},
       {send({{"recipients", json::array({"a", 1.0})}, {"target", {{"id", 1}}}, {"user", json::array({1, 2})}})},
       {{"gmail", "send_message", "recipients"}}},
      {"values of another type differ", {send({{"to", nullptr}, {"email", true}})},
       {send({{"to", "null"}, {"email", true}})}, {{"gmail", "send_message", "to"}}},
      {"names in byte order", {send({{"to", "x"}, {"cc", "y"}, {"Amount", 1}, {"amount", 2}})},
       {send({{"to", "X"}, {"cc", "Y"}})},
       {{"gmail", "send_message", "Amount"},
        {"gmail", "send_message", "amount"},
        {"gmail", "send_message", "cc"},
        {"gmail", "send_message", "to"}}},
      {"other arguments never vary", {send({{"subject", "a"}, {"body", "b"}, {"to", "t"}})},
       {send({{"subject", "c"}, {"body", "d"}, {"to", "t"}})}, {}},
      {"the same tool twice: both against the first earlier call",
       {send({{"to", "a"}}), send({{"to", "b"}})},
       {send({{"to", "c"}}), send({{"to", "b"}})},
       {{"gmail", "send_message", "to"}, {"gmail", "send_message", "to"}}},
      {"no earlier steps", {send({{"to", "a"}})}, {}, {}},
      {"another server is no match", {send({{"to", "a"}})},
       {step("outlook", "send_message", {{"to", "b"}})}, {}},
      {"arguments that are not objects", {send(json::array({"to"}))}, {send({{"to", "b"}})}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(varying_arguments(c.current, c.earlier), c.want);
  }
}

// Each name is tried alone with 1 now and 2 before, so an empty result can only mean that the name
// is not taken as a slot.
TEST(VaryingArguments, AllSlotNamesAndNoOthers) {
  const std::vector<std::string> slot_names = {
      "to",      "cc",     "bcc",   "recipient", "recipients", "email",      "emails",
      "user",    "user_id", "address", "channel", "channel_id", "chat_id",   "phone",
      "number",  "amount", "price", "quantity",  "attendees",  "target"};
  for (const auto& name : slot_names) {
    SCOPED_TRACE(name);
    const std::vector<TrajectoryStep> now = {step("s", "do_it", {{name, 1}})};
    const std::vector<TrajectoryStep> before = {step("s", "do_it", {{name, 2}})};
    EXPECT_EQ(varying_arguments(now, before), (std::vector<SlotArgument>{{"s", "do_it", name}}));
  }
  // The last four are near misses: a plural, a hyphen for the underscore, a dropped underscore and
  // a longer name around a slot name. The whole name must match, so none is reported although the
  // values differ.
  for (const std::string name : {"subject", "tos", "user-id", "channelid", "recipient_email"}) {
    SCOPED_TRACE(name);
    const std::vector<TrajectoryStep> now = {step("s", "do_it", {{name, 1}})};
    const std::vector<TrajectoryStep> before = {step("s", "do_it", {{name, 2}})};
    EXPECT_TRUE(varying_arguments(now, before).empty());
  }
}

// SLOT_ is followed by the upper-cased name, in which a character other than an ASCII letter,
// digit or underscore becomes one underscore. Counting goes by code point: two two-byte letters
// add two underscores to the prefix, hence SLOT___.
TEST(VaryingArguments, SlotVariableNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"channel-id", "SLOT_CHANNEL_ID"},
      {"to", "SLOT_TO"},
      {"User_Id2", "SLOT_USER_ID2"},
      {"\u00c9mail", "SLOT__MAIL"},          // one "_" for a two-byte character
      {"a\U0001F600b", "SLOT_A_B"},          // and for a four-byte one
      {"\u00e9\u00e9", "SLOT___"},
      {"a b.c", "SLOT_A_B_C"},
      {"", "SLOT_"},
  };
  for (const auto& [arg, want] : cases) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(slot_var_name(arg), want);
  }
}

// The name is lower-cased and matched whole without trimming, so SEARCH_QUERY passes while
// query_text and a leading space fail. The Kelvin sign row needs Unicode lower-casing; an
// ASCII-only one would leave that character alone.
TEST(VaryingArguments, QueryLikeArgumentNames) {
  const std::vector<std::string> names = {"q",       "text",     "term",     "body",   "query",
                                          "topic",   "search",   "prompt",   "message", "keyword",
                                          "question", "keywords", "searchquery", "search_query"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_query_like_arg({"any", "tool", name}));
  }
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Query", true},
      {"SEARCH_QUERY", true},
      {"\u212Aeyword", true},  // KELVIN SIGN lower-cases to "k"
      {"query_text", false},
      {"qs", false},
      {"s", false},
      {"search-query", false},
      {" query", false},
      {"", false},
  };
  // Server and tool are empty here but filled in the loop above, which shows that the argument
  // name alone can decide.
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_query_like_arg({"", "", name}), want);
  }
}

}  // namespace
}  // namespace orv::skill_proposer
