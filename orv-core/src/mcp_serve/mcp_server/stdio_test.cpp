// The stdio transport's framing and its answers to each kind of line, with
// the audit rows it leaves in a real core database.
#include "mcp_server/stdio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "mcp_server/context.h"
#include "mcp_server/tool_profile.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "tool_call/egress_audit.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// What a splitter hands out for `chunks`: "L:<line>" or "TOO_LONG".
std::vector<std::string> split(const std::vector<std::string>& chunks, LineSplitter splitter) {
  // The splitter comes in by value, so one case cannot leave a partial line behind for another.
  // Lines are copied into strings because an event's view is valid only until the next call.
  std::vector<std::string> out;
  const LineSplitter::Sink sink = [&](const LineSplitter::Event& e) -> Status {
    out.push_back(e.kind == LineSplitter::Event::Kind::TooLong ? "TOO_LONG"
                                                               : "L:" + std::string(e.line));
    return {};
  };
  for (const auto& c : chunks) EXPECT_TRUE(splitter.push(c, sink));
  EXPECT_TRUE(splitter.finish(sink));
  return out;
}

// Traced: "a\nb" gives "a" and holds "b"; "c\r\n" completes "bc\r", keeping the "\r"; the empty
// chunk adds nothing; "\n" alone gives an empty line; "d" comes out at finish.
TEST(McpStdioFraming, LinesAcrossChunksAndALastLineWithoutItsEnd) {
  EXPECT_EQ(split({"a\nb", "c\r\n", "", "\n", "d"}, LineSplitter()),
            (std::vector<std::string>{"L:a", "L:bc\r", "L:", "L:d"}));
  // With nothing pending, finish must not invent an empty line, neither for no input at all nor
  // after input that ended in "\n".
  EXPECT_EQ(split({}, LineSplitter()), std::vector<std::string>{});
  EXPECT_EQ(split({"x\n"}, LineSplitter()), std::vector<std::string>{"L:x"});
}

TEST(McpStdioFraming, ALineOverSixteenMebibytesIsDroppedAndTheNextSurvives) {
  const std::size_t limit = 16 * 1024 * 1024;
  const std::string at_limit(limit, ' ');
  const std::string over(limit + 1, ' ');
  // At the limit the line passes whole, in one chunk or many.
  std::vector<std::string> got = split({at_limit + "\nok\n"}, LineSplitter());
  ASSERT_EQ(got.size(), 2u);
  // The two extra characters are the "L:" prefix that split adds; the line itself is exactly at
  // the limit.
  EXPECT_EQ(got[0].size(), limit + 2);
  EXPECT_EQ(got[1], "L:ok");
  // The newline arrives alone after 16 MiB are already held, which shows that it does not count
  // towards the limit.
  got = split({at_limit.substr(0, 10), at_limit.substr(10), "\n"}, LineSplitter());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), limit + 2);
  // One byte more: reported once, in pieces or whole, at its end or at the end of input.
  EXPECT_EQ(split({over.substr(0, 5), over.substr(5), "tail\nok\n"}, LineSplitter()),
            (std::vector<std::string>{"TOO_LONG", "L:ok"}));
  // The long line has no newline here, so its report can only come from finish.
  EXPECT_EQ(split({"ok\n", over}, LineSplitter()), (std::vector<std::string>{"L:ok", "TOO_LONG"}));
}

// Both lines arrive in one push, so a splitter that went on after the error would call the sink
// twice.
TEST(McpStdioFraming, ASinkErrorStopsTheSplit) {
  LineSplitter splitter;
  int calls = 0;
  const Status s = splitter.push("a\nb\n", [&](const LineSplitter::Event&) -> Status {
    ++calls;
    return fail("closed");
  });
  EXPECT_FALSE(s);
  EXPECT_EQ(calls, 1);
}

// Builds nested arrays: nested(2) is "[[]]". The cases below put them inside an object, which adds
// one level, so nested(255) makes 256 levels and passes while nested(256) makes 257 and is
// refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(McpStdioLines, EveryKindOfLineGetsItsAnswer) {
  // No database is set, so answer_line writes no audit rows here and only the replies are tested.
  const ServerContext context;
  const ToolProfile profile;
  const auto subject = tool_call::Subject::stdio(std::nullopt, "full", "portable");
  // Keys are in alphabetical order because nlohmann::json keeps objects sorted. The dumped text is
  // therefore stable and can be compared whole.
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
  const std::string too_deep =
      R"({"error":{"code":-32700,"message":"invalid JSON: nesting deeper than 256"},"id":null,"jsonrpc":"2.0"})";
  const struct {
    std::string line;
    std::string reply;  // "" for no reply
  } cases[] = {
      {"", ""},
      {" \t \r", ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {"  {\"id\":7,\"method\":\"ping\"}\t\r", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"{", parse_error},
      {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", parse_error},
      {"{\"id\":1,\"method\":\"p\xffing\"}", parse_error},
      {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\"}", parse_error},
      {"{\"id\":1,\"method\":\"ping\",\"x\":" + nested(255) + "}",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"{\"id\":1,\"method\":\"ping\",\"x\":" + nested(256) + "}", too_deep},
      {"{\"id\":1,\"method\":\"ping\",\"x\":\"" + std::string(300, '[') + "\"}",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"[1,2]", invalid},
      {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])", invalid},
      {"7", invalid},
      {R"("ping")", invalid},
      {R"({"id":5})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":"x","method":3})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":"x","jsonrpc":"2.0"})"},
      {R"({"method":null})", invalid},
      {R"({"id":2,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"tools/call"})",
       R"({"error":{"code":-32602,"message":"Missing 'params' in tools/call request"},"id":3,"jsonrpc":"2.0"})"},
  };
  // An empty string can stand for "no reply" because a dumped JSON value is never empty. Cutting
  // the line to 80 characters keeps the deeply nested cases readable in a failure message.
  for (const auto& c : cases) {
    const std::optional<json> reply = answer_line(c.line, context, profile, subject);
    EXPECT_EQ(reply ? reply->dump() : "", c.reply) << c.line.substr(0, 80);
  }
  EXPECT_EQ(too_long_reply().dump(), invalid);
}

// A core database in a temporary project, whose workspace the file tools use.
struct McpStdioAudit : ::testing::Test {
  // Members are destroyed in reverse order, so the context lets go of its database before the
  // environment guard and the folder that holds the file go away. Keep the context last.
  testing::TempDir dir;
  testing::EnvGuard env;
  ServerContext context;
  void SetUp() override {
    env.set("ORV_PROJECT_PATH", dir.path().c_str());
    auto db = db::Database::new_((dir.path() / "orv-core.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    context.db = *db;
  }
  // The subject takes its profile name from the same profile that answer_line enforces, so the two
  // cannot disagree in a row. Without a client, the row shows "unattributed-stdio" and no label.
  std::optional<json> line(const std::string& text, const ToolProfile& profile,
                           std::optional<std::string_view> client = std::nullopt) {
    return answer_line(text, context, profile,
                       tool_call::Subject::stdio(client, profile.name(), "portable"));
  }
  // Joins each row into one string. In SQL, joining with NULL gives NULL, so the nullable label
  // and duration need ifnull or the whole row text would be lost. The rowid order is the order in
  // which the calls were recorded.
  std::vector<std::string> rows() {
    return testing::texts(*context.db,
                          "SELECT client_id || '|' || ifnull(label, '-') || '|' || transport || '|' || "
                          "profile || '|' || tool || '|' || outcome || '|' || "
                          "ifnull(duration_ms, 'none') FROM mcp_egress_audit ORDER BY rowid");
  }
};

TEST_F(McpStdioAudit, ARefusedCallIsDeniedWithARowAndWithoutRunning) {
  const ToolProfile memory = ToolProfile::Memory{};
  const std::optional<json> reply = line(
      R"({"id":4,"method":"tools/call","params":{"name":"qc_remind","arguments":{"text":"x"}}})", memory);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump(),
            R"j({"error":{"code":-32601,"message":"tool 'qc_remind' is not available to this client (profile: memory)"},"id":4,"jsonrpc":"2.0"})j");
  // The final "none" is the missing duration: the call was refused before the clock started.
  EXPECT_EQ(rows(), (std::vector<std::string>{"unattributed-stdio|-|stdio|memory|qc_remind|denied|none"}));

  // A withheld write sent as a notification does not run and leaves no row.
  EXPECT_FALSE(line(R"({"method":"tools/call","params":{"name":"qc_workspace_write_file","arguments":{"path":"n.txt","content":"x"}}})",
                    memory));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "n.txt"));
  // The count is still the one row left by the first, refused request.
  EXPECT_EQ(rows().size(), 1u);
}

// Of the five requests with an id, number 4 has no params and is not audited, so the rows belong
// to 1, 2, 3 and 5, in that order. The notification adds none.
TEST_F(McpStdioAudit, AllowedCallsLeaveOneRowEachWithTheirOutcome) {
  const ToolProfile full;
  dir.write("a.txt", "a");
  // ok, with a duration and the trimmed client id as id and label.
  auto reply = line(R"({"id":1,"method":"tools/call","params":{"name":"qc_workspace_list_dir","arguments":{"path":"."}}})",
                    full, "  claude  ");
  ASSERT_TRUE(reply && reply->contains("result")) << (reply ? reply->dump() : "none");
  // a tool error and an empty name are errors; no params is not audited.
  line(R"({"id":2,"method":"tools/call","params":{"name":"qc_memory_search","arguments":{"query":"q"}}})", full);
  // Params without a name are audited under an empty tool name, which shows as the two adjacent
  // bars in "full||error" below.
  line(R"({"id":3,"method":"tools/call","params":{}})", full);
  line(R"({"id":4,"method":"tools/call"})", full);
  line(R"({"id":5,"method":"tools/call","params":{"name":"qc_nope"}})", full);
  // An allowed call sent as a notification runs but leaves no row.
  EXPECT_FALSE(line(R"({"method":"tools/call","params":{"name":"qc_workspace_write_file","arguments":{"path":"n.txt","content":"x"}}})",
                    full));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "n.txt"));

  const std::vector<std::string> got = rows();
  ASSERT_EQ(got.size(), 4u);
  // rfind with position 0 matches only at the start, so this tests a prefix. The duration at the
  // end differs between runs and is left out of the comparison.
  EXPECT_EQ(got[0].rfind("claude|claude|stdio|full|qc_workspace_list_dir|ok|", 0), 0u) << got[0];
  // The text after the last bar is the duration; "none" there would mean that a call which ran was
  // stored without one.
  EXPECT_NE(got[0].substr(got[0].rfind('|') + 1), "none");
  EXPECT_EQ(got[1].rfind("unattributed-stdio|-|stdio|full|qc_memory_search|error|", 0), 0u) << got[1];
  EXPECT_EQ(got[2].rfind("unattributed-stdio|-|stdio|full||error|", 0), 0u) << got[2];
  EXPECT_EQ(got[3].rfind("unattributed-stdio|-|stdio|full|qc_nope|error|", 0), 0u) << got[3];
}

// The counts are exact, so adding or removing a tool means updating the number for each profile
// that lists it.
TEST_F(McpStdioAudit, ListsFollowTheProfile) {
  const struct {
    ToolProfile profile;
    std::size_t tools;
  } cases[] = {
      {ToolProfile::Full{}, 29},
      {ToolProfile::Dev{}, 18},
      {ToolProfile::Memory{}, 6},
      {ToolProfile::Memory{.allow_remember = true}, 7},
      {ToolProfile::Custom{{"qc_brief"}}, 1},
  };
  for (const auto& c : cases) {
    auto reply = line(R"({"id":1,"method":"tools/list"})", c.profile);
    ASSERT_TRUE(reply);
    // On a mutable value, operator[] inserts a missing key as null, whose size is 0. A reply
    // without a tool list therefore fails the comparison rather than throwing, as no expected
    // count is 0.
    EXPECT_EQ((*reply)["result"]["tools"].size(), c.tools) << c.profile.name();
  }
}

}  // namespace
}  // namespace orv::mcp_server
