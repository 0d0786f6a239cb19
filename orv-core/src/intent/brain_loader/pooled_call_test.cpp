// The pooled call's two rules that need no server: the time limit of a tool
// (its stored value, else the name table) and the error text of a result
// that reports an error.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "brain_loader/loader.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Only stored rows are read: the servers are never started.
class ToolTimeout : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    open_loader();
  }
  void store(std::string_view server, std::string_view tool, std::string_view seconds) {
    ASSERT_NO_FATAL_FAILURE(
        add_server(std::string(server), {"true", {}}, {{std::string(tool), std::nullopt, json::object()}}));
    orv::testing::exec(*db_, "UPDATE tools SET timeout_seconds = " + std::string(seconds) + " WHERE name = '" +
                                 std::string(tool) + "'");
  }
};

TEST_F(ToolTimeout, AStoredValueWinsAndAStoredZeroLeavesTheTransportsLimit) {
  store("figma-files", "export", "7");
  EXPECT_EQ(tool_timeout_for(*loader_, "figma-files", "export"), milliseconds(seconds(7)));
  store("plain", "long_job", "0");
  EXPECT_EQ(tool_timeout_for(*loader_, "plain", "long_job"), std::nullopt);
  store("plain2", "nulled", "NULL");
  EXPECT_EQ(tool_timeout_for(*loader_, "plain2", "nulled"), milliseconds(seconds(10)));
}

TEST_F(ToolTimeout, WithoutAStoredValueTheNameTableDecides) {
  struct Case {
    const char* server;
    const char* tool;
    int seconds;
  };
  for (const Case& c : {Case{"any", "Security_AUDIT_run", 30}, Case{"My-FIGMA", "get_file", 30},
                        Case{"Chrome-DevTools-mcp", "click", 30}, Case{"stackoverflow-mcp-x", "search", 60},
                        Case{"stackoverflow-mcp", "audit_log", 30}, Case{"weather", "get_forecast", 10}}) {
    EXPECT_EQ(tool_timeout_for(*loader_, c.server, c.tool), milliseconds(seconds(c.seconds)))
        << c.server << " " << c.tool;
  }
}

TEST(ToolErrorText, OnlyABooleanTrueIsAnErrorAndItsTextComesFromContentOrStructuredContent) {
  struct Case {
    const char* result;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"({"isError":true,"content":[{"type":"text","text":"boom"}]})", "boom"},
      {R"({"isError":true,"content":[]})", "Unknown error"},
      {R"({"isError":true,"content":[{"type":"image"}]})", "Unknown error"},
      {R"({"isError":true,"content":[{"text":5}]})", "Unknown error"},
      {R"({"isError":true,"content":"boom"})", "Unknown error"},
      {R"({"isError":true,"structuredContent":{"message":"quota"}})", "quota"},
      {R"({"isError":true,"structuredContent":{"message":1}})", "Unknown error"},
      {R"({"isError":true})", "Tool execution failed (isError: true)"},
      {R"({"isError":"true","content":[{"text":"boom"}]})", std::nullopt},
      {R"({"isError":false,"content":[{"text":"fine"}]})", std::nullopt},
      {R"({"content":[{"text":"fine"}]})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_error_text(json::parse(c.result)), c.text) << c.result;
}

}  // namespace
}  // namespace orv::brain_loader
