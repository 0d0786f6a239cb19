// The delivery-target rule over each accepted prefix and each refusal, and
// the gate argument's splitting into labels.
#include "cli/board_cmd/approval_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::cli::board {
namespace {

// Checks both rules through tables of inputs, comparing refusals by their full message text. The
// two expected messages are written out here, apart from the code under test, so a change of
// wording there fails these tests. Each failed check prints its input, which tells the table rows
// apart.
const std::string kChannelMessage = "channel target needs 'channel:<platform>:<chat_id>[:thread_id]'";

std::string generic_message(const std::string& target) {
  return "invalid delivery_target '" + target +
         "' — supported prefixes: channel:<plat>:<id>, inapp:principal:<id>, webhook:http(s)://...";
}

TEST(DeliveryTarget, AcceptsEachFormIncludingBarePrefixes) {
  for (const char* target :
       {"channel:telegram:12345", "channel:slack:C123:T456", "channel:x:", "channel::", "inapp:principal:",
        "inapp:principal:user-1", "webhook:http://", "webhook:https://", "webhook:https://hooks.example.com/h"}) {
    EXPECT_TRUE(check_delivery_target(target)) << target;
  }
}

// The assertion on the refusal comes first because the error may be read only from a failed
// result.
TEST(DeliveryTarget, ChannelWithoutChatIdGetsTheChannelMessage) {
  for (const char* target : {"channel:telegram", "channel:"}) {
    auto result = check_delivery_target(target);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error().message(), kChannelMessage) << target;
  }
}

// "channel" without its colon misses the channel prefix, so it gets this message and not the
// channel one.
TEST(DeliveryTarget, OtherTargetsGetTheGenericMessageAndCaseCounts) {
  for (const char* target : {"Webhook:https://x", "Channel:a:b", "INAPP:principal:u", "inapp:user:u",
                             "webhook:ftp://x", "webhook:", "email:x", "channel", "", "https://x"}) {
    auto result = check_delivery_target(target);
    ASSERT_FALSE(result) << target;
    EXPECT_EQ(result.error().message(), generic_message(target)) << target;
  }
}

TEST(GateLabels, TrimsSplitsAndDropsEmptyPieces) {
  struct Case {
    std::string argument;
    std::vector<std::string> labels;
  };
  // Order and repeats are kept, as "b,a,b" shows, and white space inside a label survives, as in
  // "a b".
  const std::vector<Case> cases = {
      {" running→done , ,ready→running", {"running→done", "ready→running"}},
      {"running→done", {"running→done"}},
      {"b,a,b", {"b", "a", "b"}},
      {",x,", {"x"}},
      {"\ta b\n", {"a b"}},
      {"", {}},
      {"   ", {}},
      {" , ,, ", {}},
  };
  // The quotes around the argument make blank inputs visible in a failure.
  for (const auto& c : cases) EXPECT_EQ(gate_labels(c.argument), c.labels) << "'" << c.argument << "'";
}

}  // namespace
}  // namespace orv::cli::board
