// The reply table the provider tests share: each stand-in reply and what
// the provider's completion must make of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "support/llm_standin.h"
#include "util/error.h"

namespace orv::testing {

struct ReplyCase {
  StandinReply reply;
  std::string text;   // the answer, when there is one
  std::string error;  // else the error's start; the whole error for a status other than 200
};

// Queues each case's reply on `standin` and checks what `complete` answers.
inline void expect_reply_cases(LlmStandin& standin, std::span<const ReplyCase> cases,
                               const std::function<Result<std::string>()>& complete) {
  for (const ReplyCase& c : cases) {
    standin.queue(c.reply);
    auto reply = complete();
    if (c.error.empty()) {
      ASSERT_TRUE(reply.has_value()) << c.reply.body << ": " << reply.error().message();
      EXPECT_EQ(*reply, c.text);
    } else {
      ASSERT_FALSE(reply.has_value()) << c.reply.body;
      EXPECT_TRUE(reply.error().message().starts_with(c.error)) << reply.error().message();
      if (c.reply.status != 200) {
        EXPECT_EQ(reply.error().message(), c.error);
      }
    }
  }
}

}  // namespace orv::testing
