/*
 * Checks the generic captured-chat reader by feeding it literal JSON documents and comparing the
 * whole result or the exact error. Two tests run tables of cases, one for documents that read and
 * one for refusals, and each case is traced by its JSON so that a failure names its document. The
 * last test carries two parsed chats on into a gateway database in a temporary directory, to show
 * that chats without ids do not collide there.
 */
#include "memory/import/captured_chat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gateway_store/import_store.h"
#include "support/gateway_fixture.h"
#include "support/temp_dir.h"

namespace orv::memory::import {
namespace {

// What one document reads to: the id, title, times and turns, or the error.
struct Read {
  std::string id;
  std::string title;
  std::string started_at;
  std::string ended_at;
  std::vector<ImportedMessage> messages;
};

// The documents differ in one group of rules at a time: id and title, then which turns are kept,
// then times. Each expectation spells out every field, so a change in one rule cannot hide behind
// another.
TEST(CapturedChat, ReadsTheDocumentsFields) {
  struct Case {
    std::string json;
    Read want;
  };
  // In the times case the first turn, 10:00 at +02:00, gives a start of 08:00. The numeric
  // created_at leaves an empty time but keeps its turn, and the last turn's " yesterday " comes
  // back trimmed as the end.
  const std::vector<Case> cases{
      // uuid present but not a string: no fallback to id.
      {R"({"uuid": null, "id": "c1", "messages": [{"role": "user", "text": "hi"}]})",
       {"", "Captured chat", "", "", {{"user", "hi", ""}}}},
      {R"({"id": "  c1 ", "title": "  ", "name": "Chat", "messages": [{"role": "user", "text": "hi"}]})",
       {"c1", "Captured chat", "", "", {{"user", "hi", ""}}}},
      {R"({"uuid": " u-9 ", "id": "c1", "name": "  Trip plan  ", "messages": [{"role": "user", "text": "hi"}]})",
       {"u-9", "Trip plan", "", "", {{"user", "hi", ""}}}},
      {R"({"id": 7, "title": 3, "messages": [{"role": "user", "text": "hi"}]})",
       {"", "Captured chat", "", "", {{"user", "hi", ""}}}},
      // Roles exact and case-sensitive; text under `text` wins even when unusable;
      // the kept text is untrimmed; blank text skips.
      {R"({"messages": [
           {"role": "Human", "text": "a"}, {"role": "USER", "text": "b"},
           {"role": "system", "text": "c"}, {"role": "model", "text": "d"},
           {"text": "no role"}, {"role": 1, "text": "e"}, "not an object",
           {"role": "human", "text": 42, "content": "hi"},
           {"role": "human", "text": "  hello  "},
           {"role": "assistant", "content": "from content"},
           {"role": "user", "text": " \n\t "}, {"role": "user", "content": ["x"]}
         ]})",
       {"", "Captured chat", "", "", {{"user", "  hello  ", ""}, {"assistant", "from content", ""}}}},
      // Times: an offset folds to UTC, a local reading loses its fraction, a word stays.
      {R"({"messages": [
           {"role": "user", "text": "a", "created_at": "2024-05-01T10:00:00+02:00"},
           {"role": "assistant", "text": "b", "created_at": "2024-05-01T10:00:00.250"},
           {"role": "user", "text": "c", "created_at": 1714550400},
           {"role": "assistant", "text": "d", "created_at": " yesterday "}
         ]})",
       {"", "Captured chat", "2024-05-01 08:00:00", "yesterday",
        {{"user", "a", "2024-05-01 08:00:00"},
         {"assistant", "b", "2024-05-01 10:00:00"},
         {"user", "c", ""},
         {"assistant", "d", "yesterday"}}}},
      // One kept message: both ends are its time.
      {R"({"messages": [{"role": "assistant", "text": "x", "created_at": "2024-01-02 03:04:05"}]})",
       {"", "Captured chat", "2024-01-02 03:04:05", "2024-01-02 03:04:05",
        {{"assistant", "x", "2024-01-02 03:04:05"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_captured_conversation(c.json, "gemini");
    // Stops the test before the dereferences below, which need a value, and prints the whole error
    // chain.
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->id, c.want.id);
    EXPECT_EQ(r->title, c.want.title);
    EXPECT_EQ(r->started_at, c.want.started_at);
    EXPECT_EQ(r->ended_at, c.want.ended_at);
    EXPECT_EQ(r->messages, c.want.messages);
  }
}

TEST(CapturedChat, RefusesWithTheSourceInItsMessage) {
  // Starts with a space because each case puts its source name directly in front.
  const std::string no_turns =
      " capture had no usable user/assistant turns — the page's selectors have probably "
      "drifted, or the chat had not finished loading when it was saved";
  struct Case {
    std::string json;
    std::string source;
    std::string message;
  };
  // The first three fail the array check: an object under messages, no such key, and a top-level
  // array, which has no members to look up. The last two pass it but keep no turn, one from an
  // empty array and one from a system role and a blank text.
  const std::vector<Case> cases{
      {R"({"messages": {}})", "grok", "grok conversation JSON has no messages[] array"},
      {R"({"title": "x"})", "poe", "poe conversation JSON has no messages[] array"},
      {R"([{"role": "user", "text": "hi"}])", "kimi", "kimi conversation JSON has no messages[] array"},
      {R"({"messages": []})", "qwen", "qwen" + no_turns},
      {R"({"messages": [{"role": "system", "text": "be nice"}, {"role": "user", "text": " "}]})",
       "deepseek", "deepseek" + no_turns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_captured_conversation(c.json, c.source);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // These refusals come from the reader itself, so nothing lies beneath the message, unlike the
    // parse failure below.
    EXPECT_TRUE(r.error().causes().empty());
  }

  // The array is cut off, so parsing fails. The reader's context becomes the message and the
  // parser's own text moves down to the single cause.
  auto bad = parse_captured_conversation(R"({"messages": [)", "lechat");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse lechat conversation JSON");
  ASSERT_EQ(bad.error().causes().size(), 1u);
  // Only a fragment is matched, which leaves the rest of the JSON library's wording free to
  // change.
  EXPECT_NE(bad.error().causes()[0].find("parse error"), std::string::npos);
}

TEST(CapturedChat, TwoChatsWithoutIdsAreBothStored) {
  orv::testing::TempDir dir;
  const auto gateway = orv::testing::make_gateway_db(dir.path());
  auto a = parse_captured_conversation(
      R"({"title": "Trip", "messages": [{"role": "user", "text": "where in May?"}]})", "gemini");
  auto b = parse_captured_conversation(
      R"({"title": "Soup", "messages": [{"role": "user", "text": "a quick soup"},
                                         {"role": "assistant", "text": "leek and potato"}]})",
      "gemini");
  // Both results are dereferenced from here on, and the empty ids are the precondition that gives
  // the test its meaning.
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->id.empty() && b->id.empty());
  auto counts = gateway_store::import_conversations(gateway, "gemini", {*a, *b});
  ASSERT_TRUE(counts) << counts.error().chain();
  // Two conversations and three messages: one turn from the first chat and two from the second.
  EXPECT_EQ(*counts, (gateway_store::ImportCounts{2, 3}));
  const auto rows = orv::testing::gateway_conversations(gateway);
  ASSERT_EQ(rows.size(), 2u);
  // Both chats arrived with an empty id, so the store has to give them different ones. Otherwise
  // the second would clash with the first.
  EXPECT_NE(rows[0].id, rows[1].id);
  EXPECT_EQ(rows[0].source, "import:gemini");
  EXPECT_EQ(orv::testing::gateway_messages(gateway).size(), 3u);
}

}  // namespace
}  // namespace orv::memory::import
