// The decisions of connect-and-discover and of the connect verb that need no
// server: how a server is reached, the classes of a failed initialize with
// their hints, the request headers and the allowed-directory checks.
#include "cli/servers/connect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/servers/connect_command.h"
#include "support/temp_dir.h"

namespace orv::cli::servers {
namespace {

using db::MCPConnectionType;
using HTTP = MCPConnectionType::HTTP;
using STDIO = MCPConnectionType::STDIO;
using Args = std::vector<std::string>;

TEST(ConnectDecision, UrlOrChildAndTheTransportHint) {
  const HeaderMap h{{"X-Key", "v"}};
  struct Case {
    const char* label;
    std::string command;
    Args args;
    std::optional<std::string_view> transport;
    MCPConnectionType want;
  };
  const Case cases[] = {
      {"sse url, no hint", "https://h.example/sse", {}, std::nullopt,
       HTTP{"https://h.example/sse", h, "sse"}},
      {"sse url, hint http stays", "https://h.example/sse", {}, "http",
       HTTP{"https://h.example/sse", h, "http"}},
      {"/sse inside the url", "http://h.example/sse/x", {}, "auto",
       HTTP{"http://h.example/sse/x", h, "sse"}},
      {"plain url, auto", "https://h.example/mcp", {}, "auto",
       HTTP{"https://h.example/mcp", h, std::nullopt}},
      {"empty hint is passed on", "https://h.example/mcp", {}, "",
       HTTP{"https://h.example/mcp", h, ""}},
      {"url from the first argument", "", {"http://127.0.0.1:9/mcp", "x"}, std::nullopt,
       HTTP{"http://127.0.0.1:9/mcp", h, std::nullopt}},
      {"shortest http url", "http://", {}, std::nullopt, HTTP{"http://", h, std::nullopt}},
      {"6 bytes is no url", "http:/", {"a"}, std::nullopt, STDIO{"http:/", {"a"}}},
      {"https:// alone is a url", "https://", {}, std::nullopt, HTTP{"https://", h, std::nullopt}},
      {"scheme in upper case is a command", "HTTPS://h.example", {"a"}, std::nullopt,
       STDIO{"HTTPS://h.example", {"a"}}},
      {"child process drops headers", "./fake-mcp", {"a", "b"}, "http",
       STDIO{"./fake-mcp", {"a", "b"}}},
      {"first argument only counts when the command is empty", "node",
       {"https://h.example/mcp"}, std::nullopt, STDIO{"node", {"https://h.example/mcp"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decide_connection(c.command, c.args, h, c.transport), c.want) << c.label;
}

TEST(ConnectFailureClasses, FirstMatchingClassInOrder) {
  struct Case {
    const char* message;
    InitFailure want;
  };
  const Case cases[] = {
      {"HTTP 401 Unauthorized", InitFailure::kAuthentication},
      {"Authentication required for server 'x'", InitFailure::kAuthentication},
      {"Invalid token (401)", InitFailure::kAuthentication},
      {"Timeout while waiting; Connection reset", InitFailure::kTimeout},
      {"request timeout", InitFailure::kTimeout},
      {"Server response timed out after 30 seconds", InitFailure::kTimeout},
      {"Connection refused", InitFailure::kConnection},
      {"Network unreachable", InitFailure::kConnection},
      {"Invalid response: not JSON", InitFailure::kInvalid},
      {"authentication failed", InitFailure::kOther},  // case-sensitive
      {"TIMEOUT", InitFailure::kOther},
      {"server exited", InitFailure::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_init_error(c.message), c.want) << c.message;
}

TEST(ConnectFailureClasses, LinesOfEachClass) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(init_failure_lines("HTTP 401", "my-api", "https://h.example/mcp"),
            (Lines{"❌ Authentication failed: HTTP 401", "💡 Action required:",
                   "   1. Check if credentials are configured: orv-core credentials my-api list",
                   "   2. Add credentials: orv-core credentials my-api add --cred-type api_key <key>",
                   "   3. Or use environment variable: orv-core credentials my-api add --cred-type "
                   "api_key --from-env \"MY_API_API_KEY\""}));
  EXPECT_EQ(init_failure_lines("Timeout", "s", "c"),
            (Lines{"⏰ Connection timeout: Timeout", "💡 Troubleshooting:",
                   "   1. Check if the server URL is correct and reachable",
                   "   2. Verify your network connection",
                   "   3. The server may be slow to respond - try again"}));
  // The hint shows the command as the caller passed it, empty included.
  EXPECT_EQ(init_failure_lines("Connection refused", "s", ""),
            (Lines{"❌ Connection failed: Connection refused", "💡 Troubleshooting:",
                   "   1. Verify the server URL is correct: ", "   2. Check your internet connection",
                   "   3. Ensure the server is running and accessible"}));
  EXPECT_EQ(init_failure_lines("Invalid response", "s", "c"),
            (Lines{"❌ Invalid server response: Invalid response",
                   "💡 The server may not be a valid MCP server or may be incompatible",
                   "   Verify the URL points to a valid MCP server endpoint"}));
  EXPECT_EQ(init_failure_lines("boom", "s", "c"),
            (Lines{"❌ Initialization failed: boom",
                   "💡 Check the error message above for specific guidance"}));
}

TEST(ConnectNotification, RefusalsAreFineOtherFailuresWarn) {
  const std::string fine = "ℹ️  Server doesn't support initialized notification (this is okay)";
  for (const char* text : {"Method not found", "-32601: not found",
                           "unknown method notifications/initialized"})
    EXPECT_EQ(notification_failure_line(text), fine) << text;
  EXPECT_EQ(notification_failure_line("Broken pipe"),
            "⚠️  Warning: Failed to send initialized notification: Broken pipe");
  EXPECT_EQ(notification_failure_line("method missing"),
            "⚠️  Warning: Failed to send initialized notification: method missing");
}

TEST(ConnectHeaders, ApiKeyAndHeaderForms) {
  using O = std::optional<std::string>;
  struct Case {
    const char* label;
    O api_key;
    O headers;
    HeaderMap want;
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, {}},
      {"api key only", "sk-1", std::nullopt, {{"Authorization", "Bearer sk-1"}}},
      {"json object wins over the api key", "sk-1",
       R"({"Authorization":"Token t","X-Team":"a:b"})",
       {{"Authorization", "Token t"}, {"X-Team", "a:b"}}},
      {"pairs trimmed, one without colon ignored", std::nullopt, " X-A : 1 ,broken, X-B:two:parts ",
       {{"X-A", "1"}, {"X-B", "two:parts"}}},
      {"pairs add to the api key", "k", "X-A:1", {{"Authorization", "Bearer k"}, {"X-A", "1"}}},
      {"json with a non-text value is read as pairs", std::nullopt, R"({"A":1})",
       {{"{\"A\"", "1}"}}},
      {"json that is not an object is read as pairs", std::nullopt, R"(["A:1"])",
       {{"[\"A", "1\"]"}}},
      {"empty text", std::nullopt, "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_header_map(c.api_key, c.headers), c.want) << c.label;
}

TEST(ConnectAllowedDirs, EachDirectoryCheckedInOrder) {
  orv::testing::TempDir dir;
  const auto folder = dir.path() / "docs";
  std::filesystem::create_directory(folder);
  std::ofstream(dir.path() / "file.txt") << "x";
  const std::string missing = (dir.path() / "nope").string();
  const std::string file = (dir.path() / "file.txt").string();

  auto ok = check_allowed_dirs({folder.string(), (dir.path() / "docs" / ".." / "docs").string()});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (std::vector{std::filesystem::canonical(folder), std::filesystem::canonical(folder)}));

  auto gone = check_allowed_dirs({folder.string(), missing, file});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "Directory does not exist: " + missing);
  auto not_dir = check_allowed_dirs({file, missing});
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().message(), "Path is not a directory: " + file);
  EXPECT_TRUE(check_allowed_dirs({}));
}

}  // namespace
}  // namespace orv::cli::servers
