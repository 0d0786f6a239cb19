// The brain loader's text and session-id readers.
#include "brain_loader/readers.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "brain_loader/loader.h"
#include "support/scoped_env.h"
#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;

TEST(WorkflowMarker, FindsTheFirstCaseSensitiveMarkerByBytePosition) {
  struct Case {
    std::string text;
    std::optional<std::size_t> at;
  };
  const Case cases[] = {
      {"<!-- AGENT_ACTIONS: {} -->", 0},
      {"intro\n<!-- AGENT_ACTIONS a --> <!-- AGENT_ACTIONS b -->", 6},
      {"é <!-- AGENT_ACTIONS", 3},  // two bytes for "é"
      {"<!-- agent_actions -->", std::nullopt},
      {"<!-- AGENT_ACTION", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(workflow::has_agent_actions(c.text), c.at) << c.text;
}

TEST(SessionIdReaders, JsonSessionIdTakesOnlyAStringMember) {
  EXPECT_EQ(json_session_id(json{{"session_id", "abc"}}), "abc");
  EXPECT_EQ(json_session_id(json{{"session_id", ""}}), "");
  for (const json& v : {json{{"session_id", 42}}, json{{"session_id", true}}, json{{"session_id", nullptr}},
                        json{{"id", "abc"}}, json::array({"session_id"}), json("session_id")})
    EXPECT_EQ(json_session_id(v), std::nullopt) << v.dump();
  EXPECT_EQ(json_session_id(std::nullopt), std::nullopt);
}

TEST(SessionIdReaders, NonNullStrDropsOnlyTheExactPlaceholders) {
  for (const char* gone : {"null", "undefined", ""}) EXPECT_EQ(non_null_str(std::string(gone)), std::nullopt) << gone;
  EXPECT_EQ(non_null_str(std::nullopt), std::nullopt);
  for (const char* kept : {"NULL", "Null", " null", "Undefined", "   ", "s-1"})
    EXPECT_EQ(non_null_str(std::string(kept)), kept) << kept;
}

TEST(ToolResultText, FirstContentTextElseTheSameInsideResult) {
  struct Case {
    const char* result;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"content":[{"type":"text","text":"hi"},{"text":"second"}]})", "hi"},
      {R"({"result":{"content":[{"text":"inner"}]}})", "inner"},
      // A first item whose "text" is no string ends the search.
      {R"({"content":[{"text":7}],"result":{"content":[{"text":"inner"}]}})", std::nullopt},
      // Without a "text" in the first item, "result" is asked.
      {R"({"content":[{"type":"image"}],"result":{"content":[{"text":"inner"}]}})", "inner"},
      {R"({"content":[],"result":{"content":[{"text":"inner"}]}})", "inner"},
      {R"({"result":{"content":[{"text":false}]}})", std::nullopt},
      {R"({"content":"flat"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_result_text(json::parse(c.result)), c.text) << c.result;
}

TEST(ExtractSessionId, TriesTextThenTopThenResultThenEveryContentItem) {
  struct Case {
    const char* result;
    const char* id;
  };
  const Case cases[] = {
      // The text strategy wins over a top-level id.
      {R"({"content":[{"type":"text","text":"{\"session_id\":\"from-text\"}"}],"session_id":"top"})", "from-text"},
      // Text that is no JSON: the direct member.
      {R"({"content":[{"type":"text","text":"created"}],"session_id":"top"})", "top"},
      {R"({"result":{"session_id":"inner"}})", "inner"},
      // An invalid id only ends its strategy.
      {R"({"content":[{"text":"{\"session_id\":\"null\"}"}],"session_id":"undefined","result":{"session_id":"r"}})",
       "r"},
      {R"({"content":[{"text":"{\"session_id\":5}"}],"session_id":"top"})", "top"},
      // Only the content scan looks past the first item.
      {R"({"content":[{"text":"nothing"},{"session_id":"item"}]})", "item"},
      {R"({"content":[{"text":"nothing"},{"session_id":""},{"text":"{\"session_id\":\"later\"}"}]})", "later"},
      // Blanks are a valid id to the reader; the caller refuses them.
      {R"({"session_id":"   "})", "   "},
  };
  for (const auto& c : cases) {
    auto id = extract_session_id(json::parse(c.result));
    ASSERT_TRUE(id) << c.result << ": " << id.error().chain();
    EXPECT_EQ(*id, c.id) << c.result;
  }
}

TEST(ExtractSessionId, NoUsableIdNamesTheResponse) {
  const json result = json::parse(R"({"content":[{"text":"{\"session_id\":\"null\"}"}],"session_id":42})");
  auto id = extract_session_id(result);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "Failed to extract session_id from response. Response format: " + result.dump(2));
}

TEST(ExtractSessionId, DebugLinesNameEachStrategy) {
  orv::testing::EnvGuard env;
  env.set("DEBUG", "1");
  ::testing::internal::CaptureStderr();
  auto id = extract_session_id(json::parse(R"({"content":[{"text":"plain"}],"result":{"session_id":"r1"}})"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(id);
  EXPECT_NE(err.find("🔍 [extract_session_id] Response keys: [\"content\", \"result\"]\n"), std::string::npos) << err;
  EXPECT_NE(err.find("🔍 [extract_session_id] Strategy 1: Found text in content. Text length: 5, First 200 chars: "
                     "plain\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("⚠️ [extract_session_id] Strategy 1: Failed to parse text as JSON: "), std::string::npos) << err;
  EXPECT_NE(err.find("⚠️ [extract_session_id] Strategy 2: No direct session_id field\n"), std::string::npos) << err;
  EXPECT_NE(err.find("✅ [extract_session_id] Strategy 3: SUCCESS - Extracted session_id: r1\n"), std::string::npos)
      << err;
}

TEST(DiagnosticPieces, NamesAndCutsAsShown) {
  EXPECT_EQ(some_member_names(json{{"b", 1}, {"a", 2}}), R"(Some(["a", "b"]))");
  EXPECT_EQ(some_member_names(json::array()), "None");
  EXPECT_EQ(indented_or_invalid(json(std::string("\xff"))), "invalid json");
}

}  // namespace
}  // namespace orv::brain_loader
