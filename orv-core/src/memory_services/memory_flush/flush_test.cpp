/*
 * Checks how outside input is read before a flush: the request body with its optional session
 * text, and the hook JSON from which a project name and a scope are derived. Both tests run a
 * table of literal inputs through the functions and trace each row by its input, so a failure
 * names the row. Nothing is shared between rows.
 */
#include "memory_flush/flush.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/json_instances.h"

namespace orv::memory_flush {
namespace {

using nlohmann::json;

TEST(FlushRequest, ReadsOneOptionalSessionText) {
  struct Case {
    const char* body;
    std::optional<std::string> text;  // when it parses
    // Null means the row must parse. An empty string still means failure, but since every message
    // starts with it, the wording is left open.
    const char* error = nullptr;      // the start of the error otherwise
  } cases[] = {
      {R"({})", std::nullopt},
      {R"({"session_text":null})", std::nullopt},
      {R"({"session_text":"we chose SQLite"})", "we chose SQLite"},
      {R"({"other":1,"session_text":"x","more":[1]})", "x"},
      {R"({"session_text":"a","session_text":"b"})", std::nullopt,
       "duplicate field `session_text`"},
      {R"({"session_text":5})", std::nullopt, "invalid type"},
      {R"(not json)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = parse_flush_request(c.body);
    // This tests the pointer, not the text, so the "not json" row with its empty error takes the
    // failure branch.
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->session_text, c.text);
    }
  }
}

// The project comes out the same for both separators and with a trailing slash: C:\work\proj gives
// "proj" and /home/me/repo/ gives "repo". The mere presence of transcript_path picks the
// claude-code scope, even when its value is the number 5.
TEST(HookSource, ProjectIsTheLastComponentOfCwdAndScopeFollowsTranscriptPath) {
  struct Case {
    const char* hook;
    std::optional<std::string> project;
    const char* scope;
  } cases[] = {
      {R"({"cwd":"C:\\work\\proj","session_id":"s"})", "proj", "capture:ide:cursor"},
      {R"({"cwd":"/home/me/repo","transcript_path":5})", "repo", "capture:ide:claude-code"},
      {R"({"cwd":"/home/me/repo/","transcript_path":"~/t.jsonl"})", "repo",
       "capture:ide:claude-code"},
      {R"({"cwd":"repo"})", "repo", "capture:ide:cursor"},
      {R"({"cwd":"/"})", std::nullopt, "capture:ide:cursor"},
      {R"({"cwd":""})", std::nullopt, "capture:ide:cursor"},
      {R"({"cwd":7})", std::nullopt, "capture:ide:cursor"},
      {R"({})", std::nullopt, "capture:ide:cursor"},
      {R"([1])", std::nullopt, "capture:ide:cursor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    const json hook = json::parse(c.hook);
    EXPECT_EQ(hook_project(hook), c.project);
    EXPECT_EQ(hook_scope(hook), c.scope);
  }
}

}  // namespace
}  // namespace orv::memory_flush
