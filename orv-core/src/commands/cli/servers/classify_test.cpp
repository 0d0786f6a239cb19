// Category tags and descriptions guessed from a server's name, command and
// arguments, and the backfill pass over a real core file.
#include "cli/servers/classify.h"

#include <gtest/gtest.h>

#include <chrono>

#include "db/server_metadata.h"
#include "db/servers.h"
#include "support/servers_db.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

using Strings = std::vector<std::string>;

// One row drives both guesses. The args reach only the description, so a row can show the two
// reading different inputs.
struct GuessCase {
  std::string name;
  std::string command;
  Strings args;
  Strings tags;
  std::string description;
};

// Expected tags are compared as whole ordered lists, so moving a rule or removing duplicates in
// the guesses breaks rows here.
TEST(ServerClassification, TagsAndDescriptionTable) {
  const std::vector<GuessCase> cases = {
      // Rule 1 wins over 2 and 7; every matching tag group is appended in rule order.
      {"browser-monitor", "node", {"dist/index.js"},
       {"nodejs", "monitoring", "system", "performance", "browser", "automation", "web", "manual"},
       "System monitoring and performance metrics server"},
      // The tag rule reads the command, the description rule the arguments.
      {"weather", "npx", {"-y", "@scope/weather"}, {"nodejs", "manual"}, "MCP server"},
      {"tool", "./fake-mcp", {"a"}, {"native", "manual"}, "Native binary MCP server"},
      {"tool", "/usr/bin/fake", {}, {"native", "manual"}, "Native binary MCP server"},
      {"x", "sh", {"node", "build/dist/main.js"}, {"manual"}, "Node.js MCP server with compiled TypeScript"},
      {"x", "sh", {"node", "build/main.js", "npx"}, {"manual"}, "NPM package MCP server"},
      {"x", "sh", {"run", "python3"}, {"manual"}, "Python MCP server"},
      {"x", "python3", {"server.py"}, {"python", "manual"}, "MCP server"},
      {"plain", "uvx", {}, {"manual"}, "MCP server"},
      // Case-sensitive: no browser rule for "Browser".
      {"MyBrowser", "uvx", {}, {"manual"}, "MCP server"},
      {"memoria", "uvx", {}, {"ai", "analysis", "codebase", "memory", "manual"},
       "Intelligent codebase analysis and memory system"},
      {"advisor", "uvx", {}, {"assistant", "recommendation", "installation", "manual"},
       "MCP server recommendation and installation assistant"},
      // Duplicate tags are kept.
      {"puppeteer-browser", "uvx", {},
       {"browser", "automation", "web", "puppeteer", "automation", "browser", "manual"},
       "Browser automation and web scraping tools"},
      {"puppeteer", "uvx", {}, {"puppeteer", "automation", "browser", "manual"},
       "Browser automation with Puppeteer tools"},
      {"sequential-thinking", "node", {}, {"nodejs", "reasoning", "thinking", "ai", "manual"},
       "Sequential thinking and reasoning tools"},
  };
  for (const auto& c : cases) {
    // Names the table row in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(c.name + " / " + c.command);
    EXPECT_EQ(guess_server_category(c.name, c.command), c.tags);
    EXPECT_EQ(guess_server_description(c.name, c.command, c.args), c.description);
  }
}

// Runs the backfill against the fixture's database and reads the columns back with plain SQL, so
// the checks do not depend on the code that lists servers.
class BackfillTest : public testing::ServersDbTest {
 protected:
  // Hides the base class's helper of the same name, hence the qualified call, and fixes its last
  // argument to "old" for all servers of these tests.
  void add(const std::string& name, const std::string& command, Strings args) {
    ServersDbTest::add(name, command, std::move(args), "old");
  }
  // description, install_method, tags, metadata of one row.
  std::vector<std::optional<std::string>> row(const std::string& name) {
    // Optional entries keep a NULL column apart from an empty text. The order is that of the
    // SELECT, so index 0 is the description and index 2 the tags.
    std::vector<std::optional<std::string>> out;
    db_->with([&](db::Connection& c) {
      auto st = c.prepare("SELECT description, install_method, tags, metadata FROM mcp_servers WHERE name = ?1");
      EXPECT_TRUE(st);
      // Parameters are bound from 1, while the columns below are read from 0.
      EXPECT_TRUE(st->bind(1, name));
      // The step must yield a row; an unknown name fails the test at this point.
      EXPECT_TRUE(*st->step());
      for (int i = 0; i < 4; ++i) out.push_back(st->column_optional_text(i));
    });
    return out;
  }
  // Returns what the backfill printed, so that tests can compare the output as one exact text.
  std::string run() {
    ::testing::internal::CaptureStdout();
    auto done = backfill_metadata(*db_, false);
    // The capture ends before the expectation, so a failure message goes to the real output and
    // not into the captured text. The error is read only when the expectation fails.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done) << done.error().chain();
    return out;
  }
};

// An empty list is a success: the opening and closing lines are printed with nothing between them.
TEST_F(BackfillTest, NoServersPrintsTheFrameWithACountOfZero) {
  EXPECT_EQ(run(),
            "🔄 Backfilling Enhanced MCP Orchestration metadata...\n"
            "\n🎉 Backfill completed!\n"
            "✅ Updated 0 servers with Enhanced metadata\n"
            "💡 Use 'orv-core registry --detailed' to see the Enhanced information\n");
}

// Servers are added as weather, browser-monitor, broken, and the expected output lists them
// alphabetically, which pins the order to the name and not to insertion.
TEST_F(BackfillTest, RewritesEveryRowInNameOrder) {
  add("weather", "npx", {"-y", "@scope/weather"});
  add("browser-monitor", "node", {"dist/index.js"});
  // A stored argument list that is not a JSON array classifies as empty.
  add("broken", "./srv", {});
  // The column is overwritten by SQL because the helper takes a list of strings and offers no way
  // to store malformed text.
  db_->with([](db::Connection& c) {
    ASSERT_TRUE(c.execute("UPDATE mcp_servers SET args = 'not json' WHERE name = 'broken'"));
  });

  // Cut to whole seconds just like the stored timestamp, so the later "not before" check holds
  // even when both fall in the same second.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(run(),
            "🔄 Backfilling Enhanced MCP Orchestration metadata...\n"
            "✅ Updated: broken - Native binary MCP server\n"
            "✅ Updated: browser-monitor - System monitoring and performance metrics server\n"
            "✅ Updated: weather - MCP server\n"
            "\n🎉 Backfill completed!\n"
            "✅ Updated 3 servers with Enhanced metadata\n"
            "💡 Use 'orv-core registry --detailed' to see the Enhanced information\n");

  // This row matches three tag rules, so it shows that order and the closing "manual" survive
  // being stored as JSON text.
  const auto monitor = row("browser-monitor");
  EXPECT_EQ(monitor[0], "System monitoring and performance metrics server");
  EXPECT_EQ(monitor[1], "manual");
  EXPECT_EQ(monitor[2], R"(["nodejs","monitoring","system","performance","browser","automation","web","manual"])");
  // Must stop the test here if the column is NULL, because the next line dereferences it.
  ASSERT_TRUE(monitor[3]);
  auto metadata = util::parse_json(*monitor[3]);
  ASSERT_TRUE(metadata);
  // Exactly three keys, so an extra key in the metadata would fail even though the checks below
  // name each expected one.
  ASSERT_EQ(metadata->size(), 3u);
  EXPECT_EQ((*metadata)["discovery_method"], "backfill");
  EXPECT_EQ((*metadata)["original_connection"], "legacy");
  ASSERT_TRUE((*metadata)["backfilled_at"].is_number_integer());
  EXPECT_GE((*metadata)["backfilled_at"].get<std::int64_t>(), before);
  // With its arguments unreadable, "broken" is tagged from the command "./srv" alone.
  EXPECT_EQ(row("broken")[2], R"(["native","manual"])");

  // A second pass, with --force or without, rewrites every row again.
  db_->with([](db::Connection& c) { ASSERT_TRUE(c.execute("UPDATE mcp_servers SET tags = NULL, description = 'x'")); });
  ::testing::internal::CaptureStdout();
  // The tags were just cleared and the description set to "x", so the values checked below can
  // only come from this second pass.
  ASSERT_TRUE(backfill_metadata(*db_, true));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("✅ Updated 3 servers"), std::string::npos);
  EXPECT_EQ(row("weather")[0], "MCP server");
  EXPECT_EQ(row("weather")[2], R"(["nodejs","manual"])");
}

// Sets all four columns, then updates with a description only; the other three must come through
// unchanged.
TEST_F(BackfillTest, UpdateKeepsColumnsWhoseValueIsAbsent) {
  add("srv", "uvx", {});
  // The values are given in the order description, install method, tags, metadata.
  db::ServerMetadataUpdate all{"d", "m", Strings{"a"}, nlohmann::json{{"k", 1}}};
  ASSERT_TRUE(db_->update_server_metadata("srv", all));
  db::ServerMetadataUpdate only_description;
  // The remaining members stay disengaged, which the update takes as "leave this column alone",
  // not as "set it to NULL".
  only_description.description = "e";
  ASSERT_TRUE(db_->update_server_metadata("srv", only_description));
  EXPECT_EQ(row("srv"), (std::vector<std::optional<std::string>>{"e", "m", R"(["a"])", R"({"k":1})"}));
  // An unknown name is no error and changes nothing.
  EXPECT_TRUE(db_->update_server_metadata("nobody", only_description));
}

}  // namespace
}  // namespace orv::cli::servers
