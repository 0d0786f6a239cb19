// The real-ask rules on tables of conversation ids, ask texts and sources.
#include "skill_proposer/real_ask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::skill_proposer {
namespace {

// A text that passes rule 2, so that only the conversation id decides.
constexpr std::string_view kRealText = "send the invoice to anna";

TEST(RealAsk, ConversationIdsOfMachinesFailRuleOne) {
  struct Case {
    std::string id;
    bool real;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"   ", true},
      {"chat-42", true},
      {"CLI:abc", false},
      {"  cli:abc", false},
      {"clix", true},
      {"test", true},
      {"test-1", false},
      {"test_1", false},
      {"test:1", false},
      {"tests-a", false},
      {"testing_x", true},
      {"verify-draft", false},
      {"e2e", false},
      {"E2Ex", false},
      {"smoke1", false},
      {"benchmark", false},
      {"brainctx:1", false},
      {"capture:1", false},
      {"import:1", false},
      {"workbench:abc", false},
      {"workbench:channel:relay", true},
      {" Workbench:Channel:Relay ", true},
      {"workbench:channel:relay2", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("'" + tc.id + "'");
    EXPECT_EQ(is_real_ask(tc.id, kRealText), tc.real);
  }
}

TEST(RealAsk, BareRepliesAndShortTextsFailRuleTwo) {
  struct Case {
    std::string text;
    bool real;
  };
  const std::vector<Case> cases = {
      {"Yes, please go ahead!", false},
      {"Ok thanks", false},
      {"check my inbox", false},  // three words, however specific
      {"Send the invoice to Anna", true},
      {"ok ok ok -", true},  // "-" trims to nothing, which is no reply word
      {"yes send 3 now", true},
      {"yes send it now", false},
      {"  YES!!! SEND IT NOW?!.  ", false},
      {"yes,send;it:now", false},  // split at punctuation too
      {"yes,,send;;it::now", false},
      {"\"Yes\" (send) it... now", false},  // ends of each word trimmed
      {"that's it, go ahead", false},
      {"that\u2019s it go ahead", true},  // a typographic apostrophe is no ASCII one
      {"looks good to me", true},        // "to" is no reply word
      {"ok\u3000ok\u3000ok\u3000now", false},  // Unicode white space splits
      {"", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("'" + tc.text + "'");
    EXPECT_EQ(is_real_request(tc.text), tc.real);
    EXPECT_EQ(is_real_ask("chat-1", tc.text), tc.real);
  }
  EXPECT_FALSE(is_real_ask("test-1", "Send the invoice to Anna"));
}

TEST(RealAsk, DirectAsksComeFromTheChatSurfaces) {
  struct Case {
    std::string id;
    std::optional<std::string> source;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"chat-1", "web", true},
      {"chat-1", "  Web  ", true},
      {"chat-1", "RELAY", true},
      {"chat-1", "panel", true},
      {"chat-1", "cli", false},
      {"chat-1", "", false},
      {"chat-1", std::nullopt, false},
      {"test-1", "web", false},
      {"cli:abc", "panel", false},
      {"", "web", true},
      // The relay workbench, exactly as written, needs no source.
      {"workbench:channel:relay", std::nullopt, true},
      // Any other spelling of it passes rule 1 and then needs a source.
      {"Workbench:Channel:Relay", std::nullopt, false},
      {"Workbench:Channel:Relay", "relay", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("'" + tc.id + "' / " + tc.source.value_or("<none>"));
    const std::optional<std::string_view> source =
        tc.source ? std::optional<std::string_view>(*tc.source) : std::nullopt;
    EXPECT_EQ(is_direct_ask(tc.id, source), tc.direct);
  }
}

}  // namespace
}  // namespace orv::skill_proposer
