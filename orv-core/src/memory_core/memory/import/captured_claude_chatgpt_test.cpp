/*
 * Checks the readers for captured Claude and ChatGPT conversations against literal JSON. Each
 * reader has one test for what it extracts and one for its refusals, and those refusals separate
 * text that does not parse from valid JSON with nothing to keep. The ChatGPT side uses a small
 * message tree, because there the turns come from following parent links and not from an array.
 */
#include "memory/import/captured_claude_chatgpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory::import {
namespace {

// Covers the choice between alternative keys, the sources of a turn's text and the times,
// comparing every field of the result in each case.
TEST(CapturedClaude, ReadsTheDocumentsFields) {
  struct Case {
    std::string json;
    std::string id;
    std::string title;
    std::vector<ImportedMessage> messages;
    std::string started_at;
    std::string ended_at;
  };
  // In the block case the two text blocks join with a blank line into "a\n\nb", and the image
  // block is left out although it has a text. In the first times case the last kept turn has the
  // number 17 as its time, so the end is empty and does not fall back to the turn before it.
  const std::vector<Case> cases{
      {R"({"uuid": 42, "id": "c1", "messages": [{"role": "user", "text": "hi"}]})",
       "", "Captured Claude chat", {{"user", "hi", ""}}, "", ""},
      // Ids and titles are taken as they are, not trimmed.
      {R"({"id": " c1 ", "title": " Plan ", "messages": [{"role": "user", "text": "hi"}]})",
       " c1 ", " Plan ", {{"user", "hi", ""}}, "", ""},
      {R"({"uuid": "u1", "name": "  ", "messages": [{"role": "user", "text": "hi"}]})",
       "u1", "Captured Claude chat", {{"user", "hi", ""}}, "", ""},
      {R"({"title": null, "name": "Named", "messages": [{"role": "user", "text": "hi"}]})",
       "", "Captured Claude chat", {{"user", "hi", ""}}, "", ""},
      {R"({"name": "Named", "chat_messages": [{"sender": "human", "text": "hi"}]})",
       "", "Named", {{"user", "hi", ""}}, "", ""},
      // Roles: `role` wins over `sender` even when unusable; text from blocks,
      // then `text`, then a plain `content` string; blank turns pass.
      {R"({"messages": [
           {"role": "human", "content": "hello"},
           {"sender": "assistant", "content": [{"type": "text", "text": "a"},
                                               {"type": "image", "text": "no"},
                                               {"type": "text", "text": "b"}]},
           {"role": 5, "sender": "human", "text": "skipped"},
           {"role": "Human", "text": "skipped"},
           {"role": "system", "text": "skipped"},
           {"role": "assistant", "content": [{"type": "tool_use"}], "text": "  from text  "},
           {"role": "user", "content": "   "},
           {"role": "user", "content": [{"type": "text", "text": " "}]}
         ]})",
       "", "Captured Claude chat",
       {{"user", "hello", ""}, {"assistant", "a\n\nb", ""}, {"assistant", "  from text  ", ""}},
       "", ""},
      // Times from the kept turns only; the document's own times are not read.
      {R"({"created_at": "2020-01-01T00:00:00Z", "updated_at": "2020-01-02T00:00:00Z",
           "messages": [
           {"role": "system", "text": "x", "created_at": "2019-01-01T00:00:00Z"},
           {"role": "user", "text": "q", "created_at": "2024-05-01T10:00:00+02:00"},
           {"role": "assistant", "text": "a", "created_at": 17}
         ]})",
       "", "Captured Claude chat",
       {{"user", "q", "2024-05-01 08:00:00"}, {"assistant", "a", ""}}, "2024-05-01 08:00:00", ""},
      {R"({"messages": [{"role": "user", "text": "q", "created_at": "2024-05-01T10:00:00Z"}]})",
       "", "Captured Claude chat", {{"user", "q", "2024-05-01 10:00:00"}},
       "2024-05-01 10:00:00", "2024-05-01 10:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_claude_conversation(c.json);
    // A failed read has no value, so the test must stop here before the fields are compared.
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->id, c.id);
    EXPECT_EQ(r->title, c.title);
    EXPECT_EQ(r->messages, c.messages);
    EXPECT_EQ(r->started_at, c.started_at);
    EXPECT_EQ(r->ended_at, c.ended_at);
  }
}

TEST(CapturedClaude, Refusals) {
  const std::string no_array = "Claude conversation JSON has no messages[] array";
  const std::string no_turns = "Claude conversation had no usable user/assistant turns";
  // The first document has a good chat_messages array, but the null messages key is present and
  // wins. Next come an object without turns, a top-level array and a bare string, none of which
  // has a messages array. The last two have an array but keep nothing from it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"messages": null, "chat_messages": [{"sender": "human", "text": "hi"}]})", no_array},
      {R"({"title": "x"})", no_array},
      {R"([{"role": "user", "text": "hi"}])", no_array},
      {R"("text")", no_array},
      {R"({"chat_messages": []})", no_turns},
      {R"({"messages": [{"role": "system", "text": "x"}, {"role": "user", "text": " "}]})", no_turns},
  };
  for (const auto& [json, message] : cases) {
    SCOPED_TRACE(json);
    auto r = parse_claude_conversation(json);
    ASSERT_FALSE(r);
    // Comparing the whole chain, not just the message, also shows that no cause is attached.
    EXPECT_EQ(r.error().chain(), message);
  }
  auto bad = parse_claude_conversation("{");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse Claude conversation JSON");
  // The one cause is the parser's message, kept beneath the reader's context.
  EXPECT_EQ(bad.error().causes().size(), 1u);
}

// Turns a branched mapping into a linear chat. From current_node "b" the parents lead to "a" and
// then "root", which has no message, and the kept turns come out oldest first. Node "c" is another
// reply to "a" but does not lie on that path, so its text must not appear.
TEST(CapturedChatGpt, ReadsTheCurrentBranch) {
  const std::string doc = R"({
    "conversation_id": "g1", "id": "other", "title": "  ",
    "create_time": 1700000000.9,
    "current_node": "b",
    "mapping": {
      "root": {"message": null, "parent": null, "children": ["a"]},
      "a": {"message": {"author": {"role": "user"}, "content": {"parts": ["hi"]},
                        "create_time": 1700000001}, "parent": "root", "children": ["b", "c"]},
      "b": {"message": {"author": {"role": "assistant"}, "content": {"parts": ["kept"]}},
            "parent": "a", "children": []},
      "c": {"message": {"author": {"role": "assistant"}, "content": {"parts": ["other branch"]}},
            "parent": "a", "children": []}
    }})";
  auto r = parse_chatgpt_conversation(doc);
  ASSERT_TRUE(r) << r.error().chain();
  // Both ids are present, and conversation_id wins over id.
  EXPECT_EQ(r->id, "g1");
  EXPECT_EQ(r->title, "Imported ChatGPT chat");
  // The start is the conversation's own create_time, not that of the first turn, which is one
  // second later. The fraction is dropped: 1700000000.9 gives 22:13:20, where rounding would give
  // 22:13:21.
  EXPECT_EQ(r->started_at, "2023-11-14 22:13:20");
  // Node "b" has no create_time, so its turn is kept with an empty time.
  EXPECT_EQ(r->messages, (std::vector<ImportedMessage>{{"user", "hi", "2023-11-14 22:13:21"},
                                                       {"assistant", "kept", ""}}));
}

TEST(CapturedChatGpt, Refusals) {
  const std::string nothing = "ChatGPT conversation had no usable user/assistant turns";
  // All four are valid JSON, so they get past parsing: a mapping with only a system message, no
  // mapping, a mapping that is an array, and a document that is itself an array. Each must end in
  // the same refusal.
  const std::vector<std::string> cases{
      R"({"mapping": {"s": {"message": {"author": {"role": "system"},
                                        "content": {"parts": ["rules"]}}, "parent": null}}})",
      R"({"title": "no mapping"})",
      R"({"mapping": []})",
      R"([1, 2])",
  };
  for (const auto& json : cases) {
    SCOPED_TRACE(json);
    auto r = parse_chatgpt_conversation(json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), nothing);
  }
  // The text stops before the value of mapping, so the parser fails and the conversation is never
  // looked at.
  auto bad = parse_chatgpt_conversation("{\"mapping\": ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "parse ChatGPT conversation JSON");
  EXPECT_EQ(bad.error().causes().size(), 1u);
}

}  // namespace
}  // namespace orv::memory::import
