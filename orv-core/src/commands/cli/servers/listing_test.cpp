// The stored-server reports over a real core file, read through a string
// sink (as the worker captures them) or standard output.
#include "cli/servers/listing.h"

#include <gtest/gtest.h>

#include "cli/servers/rows.h"
#include "db/catalogue.h"
#include "db/servers.h"
#include "support/servers_db.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

// The braces fill ToolListing by position, and its fields are ordered server, schema, filter,
// format, unlike the parameters here. A reordered struct has to be matched in the return line.
ToolListing listing(std::optional<std::string> server, std::optional<std::string> filter, bool schema,
                    std::string format = "table") {
  return {std::move(server), schema, std::move(filter), std::move(format)};
}

// GoogleTest builds a new fixture for each test, so `out_` starts empty. Tests that run several
// reports clear it in between, because the sink only appends.
class ListingTest : public testing::ServersDbTest {
 protected:
  // ASSERT_TRUE returns from the lambda, not from the test, so a failing statement marks the test
  // as failed while the lines after the call still run. The streamed text shows which statement it
  // was.
  void sql(const std::string& text) {
    db_->with([&](db::Connection& c) { ASSERT_TRUE(c.execute_batch(text)) << text; });
  }
  // Two servers; "fs" holds a tool without description and one with a schema.
  void catalogue() {
    // The tools are inserted out of order on purpose of the expectations: weather before fs, and
    // stat before read. The reports expect fs (read, stat) and then weather, so they also check
    // the order and grouping the headings depend on.
    const auto fs = add("fs", "npx", {"-y", "fs"});
    const auto weather = add("weather", "./fake-mcp", {"a"});
    sql("INSERT INTO tools (server_id, name, description, input_schema) VALUES "
        "(" + std::to_string(weather) + ", 'forecast', 'Daily forecast', NULL), "
        "(" + std::to_string(fs) + ", 'stat', NULL, NULL), "
        "(" + std::to_string(fs) + ", 'read', 'Read a file', '{\"type\":\"object\"}')");
  }
  // Declared before `sink_`, which holds a reference to it, so the string is built first and
  // destroyed last.
  std::string out_;
  TextSink sink_ = string_sink(out_);
};

TEST_F(ListingTest, ListServers) {
  ASSERT_TRUE(list_servers(*db_, sink_));
  EXPECT_EQ(out_, "No MCP servers connected yet.\nUse: orv-core connect <name> <command> <args...>\n");

  out_.clear();
  // Added before "bare" but expected after it, so the listing cannot simply follow insertion
  // order.
  add("weather", "./fake-mcp", {"a", "b"});
  add("bare", "./srv", {});
  ASSERT_TRUE(list_servers(*db_, sink_));
  // An empty argument list leaves the space after the command.
  EXPECT_EQ(out_, "📋 Connected MCP servers:\n  - bare: ./srv \n  - weather: ./fake-mcp a b\n");

  // A stored argument list that is not JSON ends the report after the lines written.
  out_.clear();
  // An array cut off before its closing bracket, which no JSON parser accepts. Only weather is
  // changed, so the row listed before it still prints.
  sql("UPDATE mcp_servers SET args = '[1' WHERE name = 'weather'");
  auto listed = list_servers(*db_, sink_);
  EXPECT_FALSE(listed);
  EXPECT_EQ(out_, "📋 Connected MCP servers:\n  - bare: ./srv \n");
}

TEST_F(ListingTest, AFailingSinkEndsTheReportWithItsError) {
  // One registered server takes list_servers and export_servers past their empty-registry
  // branches; the refused write is then the heading and the document.
  add("weather", "./fake-mcp", {});
  int calls = 0;
  const TextSink broken = [&](std::string_view) -> Status {
    ++calls;
    return fail("Broken pipe");
  };
  // Each lambda has its own type, and a braced list in a range-for needs a single one. The unary
  // plus converts each to the same plain function pointer.
  for (auto run : {+[](db::Database& db, const TextSink& s) { return list_servers(db, s); },
                   +[](db::Database& db, const TextSink& s) { return export_servers(db, s); },
                   +[](db::Database& db, const TextSink& s) { return list_tools_db(db, ToolListing{}, s); },
                   +[](db::Database& db, const TextSink& s) { return show_tool_schema(db, "x", s); }}) {
    calls = 0;
    auto done = run(*db_, broken);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "Broken pipe");
    // Exactly one call shows that the report stopped at the first refused piece and did not try to
    // write more.
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(ListingTest, ExportDocument) {
  ASSERT_TRUE(export_servers(*db_, sink_));
  EXPECT_EQ(out_, "No servers to export\n");

  out_.clear();
  // The quotes in this argument are escaped twice in the export: once in the stored JSON text, and
  // again when that text becomes a string in the document. The stored \" therefore appears as \\\"
  // in the file.
  add("weather", "./fake-mcp", {"a", "say \"hi\""});
  add("bare", "./srv", {});
  ASSERT_TRUE(export_servers(*db_, sink_));
  EXPECT_EQ(out_,
            "[\n"
            "  [\n    \"bare\",\n    \"./srv\",\n    \"[]\"\n  ],\n"
            "  [\n    \"weather\",\n    \"./fake-mcp\",\n    \"[\\\"a\\\",\\\"say \\\\\\\"hi\\\\\\\"\\\"]\"\n  ]\n"
            "]\n");
}

TEST_F(ListingTest, ToolTable) {
  // The query line is written before the database is asked, so it appears even when the catalogue
  // is empty.
  ASSERT_TRUE(list_tools_db(*db_, listing({}, {}, false), sink_));
  EXPECT_EQ(out_, "🔍 Querying tools from database...\n❌ No tools found in database\n");

  catalogue();
  out_.clear();
  ASSERT_TRUE(list_tools_db(*db_, listing({}, {}, true), sink_));
  EXPECT_EQ(out_,
            "🔍 Querying tools from database...\n"
            "✅ Found 3 tools in database:\n\n"
            "📦 fs:\n"
            "  🔧 read - Read a file\n"
            "      Schema: {\"type\":\"object\"}\n"
            "  🔧 stat\n"
            "📦 weather:\n"
            "  🔧 forecast - Daily forecast\n"
            "\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");

  // The format is compared exactly; a server name wins over a filter.
  out_.clear();
  // The filter "read" would select a tool of fs. Seeing only forecast shows that it was ignored,
  // and the table layout shows that "JSON" was not taken as "json".
  ASSERT_TRUE(list_tools_db(*db_, listing("weather", "read", false, "JSON"), sink_));
  EXPECT_EQ(out_,
            "🔍 Querying tools from database...\n"
            "✅ Found 1 tools in database:\n\n"
            "📦 weather:\n"
            "  🔧 forecast - Daily forecast\n"
            "\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");

  // The filter matches tool names and descriptions.
  out_.clear();
  // "Daily" occurs in forecast's description and in no tool name, so this match has to come from
  // the description.
  ASSERT_TRUE(list_tools_db(*db_, listing({}, "Daily", false), sink_));
  EXPECT_NE(out_.find("✅ Found 1 tools in database:\n\n📦 weather:\n"), std::string::npos) << out_;
}

TEST_F(ListingTest, ToolJsonAndMarkdown) {
  catalogue();
  // The schema flag is off, yet the JSON form still carries the schema. It is there as a string
  // holding the stored text, which is why its quotes are escaped.
  ASSERT_TRUE(list_tools_db(*db_, listing("fs", {}, false, "json"), sink_));
  EXPECT_EQ(out_,
            "🔍 Querying tools from database...\n"
            "[\n"
            "  {\n"
            "    \"description\": \"Read a file\",\n"
            "    \"schema\": \"{\\\"type\\\":\\\"object\\\"}\",\n"
            "    \"server\": \"fs\",\n"
            "    \"tool\": \"read\"\n"
            "  },\n"
            "  {\n"
            "    \"description\": null,\n"
            "    \"schema\": null,\n"
            "    \"server\": \"fs\",\n"
            "    \"tool\": \"stat\"\n"
            "  }\n"
            "]\n"
            "\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");

  out_.clear();
  // The tool stat has neither description nor schema, so its section is only a heading.
  ASSERT_TRUE(list_tools_db(*db_, listing({}, {}, true, "markdown"), sink_));
  EXPECT_EQ(out_,
            "🔍 Querying tools from database...\n"
            "# Tools from Database\n\n"
            "Found 3 tools:\n\n"
            "## fs\n\n"
            "### read\n\n"
            "**Description:** Read a file\n\n"
            "**Schema:**\n```json\n{\"type\":\"object\"}\n```\n\n"
            "### stat\n\n"
            "## weather\n\n"
            "### forecast\n\n"
            "**Description:** Daily forecast\n\n"
            "\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n");
}

// The JSON report is written straight from the rows; it must read byte for
// byte as the JSON library prints the rows' document, whatever the texts
// hold, for each of the three selections.
TEST_F(ListingTest, ToolJsonReadsAsTheLibraryPrintsItsDocument) {
  const auto one = add("one", "./a", {});
  // Quotes in the server name make the server member go through escaping too, not just the tool
  // texts.
  const auto two = add("two \"quoted\"", "./b", {});
  std::string controls;
  for (char ch = 1; ch < 0x20; ++ch) controls += ch;
  // The names share the prefix "x " that the filter case below searches for. The empty text and
  // the missing one are separate entries because they must print as "" and null.
  const std::vector<std::pair<std::string, std::optional<std::string>>> texts = {
      {"x quote", "say \"hi\" \\ back\\slash /"},
      {"x controls", controls + "\x7f"},
      {"x unicode", "caf\u00e9 \U0001F680 \u2028 \u00a0"},
      {"x empty", ""},
      {"x null", std::nullopt},
  };
  db_->with([&](db::Connection& c) {
    // Parameter ?3 is used twice, so each text is tested both as description and as schema. Five
    // texts on two servers make ten rows.
    for (const auto& [name, text] : texts)
      for (const auto server : {one, two})
        ASSERT_TRUE(c.execute("INSERT INTO tools (server_id, name, description, input_schema) VALUES (?1, ?2, ?3, ?3)",
                              server, name, text));
    // Has no "x " in its name and leaves the other columns null, so the full listing and the
    // filtered one hold different rows.
    ASSERT_TRUE(c.execute("INSERT INTO tools (server_id, name) VALUES (?1, 'unmatched')", one));
  });

  // Builds the expected report by the other route: rows from the list functions, turned into a
  // document by catalog_rows and printed by the library. The streamed message is evaluated only
  // when the check fails, so error() is not read on a good result.
  const auto document = [](Result<std::vector<db::ToolCatalogEntry>> tools) {
    EXPECT_TRUE(tools) << tools.error().chain();
    std::vector<CatalogTool> rows;
    for (const auto& t : tools.value_or(std::vector<db::ToolCatalogEntry>{}))
      rows.push_back({t.server, t.name, t.description, t.input_schema});
    // The dump arguments must equal those in `pretty`. Of the two newlines after the document, the
    // first ends it and the second opens the closing hint.
    return "🔍 Querying tools from database...\n" +
           catalog_rows(rows).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n\n🚀 Use 'orv-core call <server> <tool>' to call any tool\n";
  };
  // One case for each selection: everything, one server, one filter. The server case also passes a
  // filter, "nothing", which has to be ignored for its expected rows to appear.
  const std::vector<std::pair<ToolListing, std::string>> cases = {
      {listing({}, {}, false, "json"), document(db_->list_all_tools())},
      {listing("two \"quoted\"", "nothing", false, "json"), document(db_->list_server_tools("two \"quoted\""))},
      {listing({}, "X ", false, "json"), document(db_->search_tools("X "))},
  };
  for (const auto& [selection, expected] : cases) {
    SCOPED_TRACE(selection.server.value_or("<all>") + " / " + selection.filter.value_or("<none>"));
    out_.clear();
    ASSERT_TRUE(list_tools_db(*db_, selection, sink_));
    EXPECT_EQ(out_, expected);
  }
  out_.clear();
  // With no matching row write_json writes nothing, so the usual "no tools" line appears and
  // neither brackets nor closing hint do.
  ASSERT_TRUE(list_tools_db(*db_, listing({}, "no such tool", false, "json"), sink_));
  EXPECT_EQ(out_, "🔍 Querying tools from database...\n❌ No tools found in database\n");
}

// A row the catalogue lists refuse fails the JSON report with their error,
// and nothing of the document is written.
TEST_F(ListingTest, ToolJsonFailsOnAnUnreadableRowAsTheListsDo) {
  const auto id = add("one", "./a", {});
  for (const std::string column : {"name", "description", "input_schema"}) {
    SCOPED_TRACE(column);
    sql("DELETE FROM tools");
    // A readable row goes in beside the bad one. By name it comes first, since 'zz' sorts after
    // 'fine' and SQLite sorts a blob after text, so the JSON walk has already formatted a row when
    // it meets the failure.
    sql("INSERT INTO tools (server_id, name) VALUES (" + std::to_string(id) + ", 'fine')");
    // The byte 0xFF cannot occur in valid UTF-8. For "name" it is stored as a blob and the
    // description is an ordinary 'd'; for the other two columns the name is 'zz' and the byte is
    // cast to text.
    sql("INSERT INTO tools (server_id, name, " + (column == "name" ? std::string("description") : column) +
        ") VALUES (" + std::to_string(id) + ", " + (column == "name" ? "X'FF', 'd'" : "'zz', CAST(X'FF' AS TEXT)") +
        ")");
    // The list function's own error is the yardstick, so the test does not fix any wording.
    auto listed = db_->list_all_tools();
    ASSERT_FALSE(listed);
    out_.clear();
    auto written = list_tools_db(*db_, listing({}, {}, false, "json"), sink_);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), listed.error().message());
    // Only the query line is out: the document was still being collected when the walk failed.
    EXPECT_EQ(out_, "🔍 Querying tools from database...\n");
  }
}

TEST_F(ListingTest, ToolSchema) {
  catalogue();
  // An unknown tool counts as success, with the outcome told only in the text.
  ASSERT_TRUE(show_tool_schema(*db_, "missing", sink_));
  EXPECT_EQ(out_,
            "🔍 Looking up schema for tool: missing\n"
            "❌ Tool 'missing' not found in database\n"
            "💡 Try 'orv-core find-tool missing' to see which servers provide this tool\n");

  out_.clear();
  // The stored schema is the compact {"type":"object"}; the indented form expected below shows
  // that it was parsed and printed again.
  ASSERT_TRUE(show_tool_schema(*db_, "read", sink_));
  EXPECT_EQ(out_,
            "🔍 Looking up schema for tool: read\n"
            "✅ Found tool 'read' on server: fs\n\n"
            "📝 Description: Read a file\n\n"
            "📋 Input Schema:\n```json\n{\n  \"type\": \"object\"\n}\n```\n");

  out_.clear();
  ASSERT_TRUE(show_tool_schema(*db_, "stat", sink_));
  EXPECT_EQ(out_,
            "🔍 Looking up schema for tool: stat\n"
            "✅ Found tool 'stat' on server: fs\n\n"
            "📋 No input schema available for this tool\n");

  // Stored schema text that is not JSON fails after the opening fence.
  sql("UPDATE tools SET input_schema = '{not json' WHERE name = 'stat'");
  out_.clear();
  // The sink took each piece, so this failure can only come from parsing the stored schema.
  EXPECT_FALSE(show_tool_schema(*db_, "stat", sink_));
  EXPECT_EQ(out_,
            "🔍 Looking up schema for tool: stat\n"
            "✅ Found tool 'stat' on server: fs\n\n"
            "📋 Input Schema:\n```json\n");
}

TEST_F(ListingTest, ShowConfig) {
  ::testing::internal::CaptureStdout();
  // show_config takes no sink, so its text is caught from standard output. Reading the captured
  // text also ends the capture, and each call therefore needs its own start.
  auto missing = show_config(*db_, "nobody");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "❌ Server not found: nobody\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Server not found: nobody");

  catalogue();
  ::testing::internal::CaptureStdout();
  // fs owns stat and read, which gives the count of 2; the forecast tool of weather must not be
  // included.
  ASSERT_TRUE(show_config(*db_, "fs"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "📋 Configuration for fs:\n"
            "  Command: npx\n"
            "  Arguments: -y fs\n"
            "  Capabilities:\n"
            "    🔧 Tools: 2\n"
            "    📝 Prompts: 0\n"
            "    📄 Resources: 0\n");
}

}  // namespace
}  // namespace orv::cli::servers
