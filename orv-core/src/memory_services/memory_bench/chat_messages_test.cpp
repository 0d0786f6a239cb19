// Chat messages keep their order and carry exactly role and content.
#include "memory_bench/chat_messages.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::memory_bench {
namespace {

TEST(ChatMessages, InOrder) {
  EXPECT_EQ(chat_messages({{"system", "Grade."}, {"user", "Is \"x\" true?"}}).dump(),
            R"([{"content":"Grade.","role":"system"},{"content":"Is \"x\" true?","role":"user"}])");
  EXPECT_EQ(chat_messages({}).dump(), "[]");
}

}  // namespace
}  // namespace orv::memory_bench
