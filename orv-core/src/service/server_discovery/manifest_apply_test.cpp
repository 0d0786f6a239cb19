// Applying manifests on a real core file and a real extractors.toml: the
// JSON manifest fixture, the orv.md forms, the refusals of names and rule
// texts that would plant behaviour, and the recording of intents once the
// server's tools are known.
#include "server_discovery/manifest_apply.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "util/json_instances.h"

#include "db/database.h"
#include "parameter_engine/engine.h"
#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::server_discovery {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::read_file;

// The exact text a newly created extractors.toml begins with. The tests compare the whole file
// with it byte for byte, so a changed blank line or word in the written header must be changed
// here too.
const std::string kHeader =
    "# orv Parameter Extractors - Default Built-in Patterns\n"
    "# This file contains all default extraction patterns used by orv\n\n[extractors]\n\n";
// The banner rule, a 78-character comment line that stands above and below the line naming the
// server.
const std::string kRule = "# " + std::string(76, '=');

// Both apply helpers write their manifest below srv/ while extractors.toml sits beside that
// folder, so a test can tell from the presence of extractors.toml whether applying wrote anything.
class ManifestApply : public orv::testing::CoreDbTest {
 protected:
  // Gives only the path. The file does not exist until a test or an applied manifest writes it,
  // and several tests check exactly that.
  fs::path extractors() const { return dir_.path() / "extractors.toml"; }

  // The extractor names the engine's reader loads from the file.
  std::vector<std::string> loaded_names() {
    parameter_engine::ParameterEngine engine;
    auto n = engine.load_extractor_file(extractors());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(n) << n.error().message();
    std::vector<std::string> names;
    for (const auto& [name, _] : engine.config.extractors) names.push_back(name);
    // Sorted so that the expected lists do not depend on the order in which the engine keeps its
    // extractors.
    std::ranges::sort(names);
    return names;
  }

  // Applies the text as the JSON manifest of "weather-mcp". `out` is replaced on each call, so
  // after a second call it holds only that call's output. The capture has to end before returning,
  // since GoogleTest allows one stdout capture at a time.
  Result<ManifestOutcome> apply_json(const std::string& text, std::string& out) {
    auto path = dir_.write("srv/orv-manifest.json", text);
    ::testing::internal::CaptureStdout();
    auto r = apply_manifest(*db_, path, "weather-mcp", extractors());
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  // The markdown counterpart, installed as "files"; extractor names in the markdown tests
  // therefore begin with "files::".
  Result<ManifestOutcome> apply_md(const std::string& text, std::string& out) {
    auto path = dir_.write("srv/orv.md", text);
    ::testing::internal::CaptureStdout();
    auto r = apply_md_manifest(*db_, path, "files", extractors());
    out = ::testing::internal::GetCapturedStdout();
    return r;
  }

  // One column of the rule stored for a tool. The column name is spliced into the SQL because a
  // placeholder cannot stand for an identifier, so pass only literals; the signature is bound. The
  // inner SELECT yields NULL when no row matches, which COALESCE turns into '<no row>'. A NULL
  // column would read the same.
  std::string rule_column(const std::string& signature, const std::string& column) {
    return db_->with([&](db::Connection& c) {
      return c.query_optional_text("SELECT COALESCE((SELECT " + column + " FROM parameter_rules WHERE tool_signature = ?1), '<no row>')", signature)
          .value()
          .value_or("<no row>");
    });
  }
};

TEST_F(ManifestApply, TheWeatherFixtureWritesTwoExtractorsOneRuleAndReturnsItsIntents) {
  const std::string text = read_file(fs::path(ORV_TEST_FIXTURES_DIR) / "manifests/weather-mcp/orv-manifest.json");
  std::string out;
  auto r = apply_json(text, out);
  ASSERT_TRUE(r) << r.error().message();

  // A differing server_name only warns. The keys and signatures checked below all use the
  // installation name, not the manifest's.
  EXPECT_NE(out.find("   ⚠️  Warning: Manifest server_name 'weather' doesn't match installation name 'weather-mcp'\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   ⚠️  Refused extractor \"other-server::get_alerts.region\""), std::string::npos) << out;
  EXPECT_NE(out.find("   ⚠️  Refused extractor \"weather-mcp::get_alerts.hook\""), std::string::npos) << out;
  // The count covers lines written, so the two refused extractors are not in it.
  EXPECT_NE(out.find("   📝 Added 2 parameter extractor(s) to extractors.toml\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   ⚙️  Created 1 parameter rule(s) from orv manifest\n"), std::string::npos) << out;

  // Intents come back without a check of their tools, as the server has not been started yet.
  // record_manifest_intents drops the unlisted ones later.
  EXPECT_EQ(r->intents, (std::vector<IntentMapping>{
                            {"forecast", "get_forecast", 10}, {"storm alerts", "get_alerts", 7}, {"radar", "get_radar", 10}}));
  EXPECT_EQ(r->reminder_message, "Set WEATHER_API_KEY before the first call.");

  // Two levels of escaping meet here: the four backslashes before the s are two in the file, and a
  // TOML reader turns those into the single one of the pattern \s.
  EXPECT_EQ(read_file(extractors()),
            kHeader + "\n" + kRule + "\n# weather-mcp - Parameter Extractors (from orv manifest)\n" + kRule +
                "\n\n\"weather-mcp::get_forecast.days\" = \"default:3\"\n"
                "\"weather-mcp::get_forecast.query\" = \"regex:(?:in|for)\\\\s+([A-Z][a-z]+)\"\n\n");
  EXPECT_EQ(loaded_names(),
            (std::vector<std::string>{"weather-mcp::get_forecast.days", "weather-mcp::get_forecast.query"}));

  // Compared as parsed JSON so that spacing and object key order do not matter. The order of array
  // elements still does.
  EXPECT_EQ(nlohmann::json::parse(rule_column("weather-mcp::get_forecast", "required_fields")),
            nlohmann::json::parse(R"(["days","query"])"));
  // Each field points at its extractor by the full name written to extractors.toml. The two must
  // stay identical or the rule would refer to an extractor the file does not hold.
  EXPECT_EQ(nlohmann::json::parse(rule_column("weather-mcp::get_forecast", "field_generators")),
            nlohmann::json::parse(R"({"days":{"FromQuery":"weather-mcp::get_forecast.days"},
                                      "query":{"FromQuery":"weather-mcp::get_forecast.query"}})"));
  EXPECT_EQ(nlohmann::json::parse(rule_column("weather-mcp::get_forecast", "patterns")),
            nlohmann::json::parse(R"(["get_forecast","get_forecast"])"));
  // Neither of this tool's refused extractors may leave a rule behind, since the rule would name
  // an extractor that was never written.
  EXPECT_EQ(rule_column("weather-mcp::get_alerts", "patterns"), "<no row>");

  // Applying it again writes no extractor line and leaves the file as it is.
  const std::string before = read_file(extractors());
  // The names are now in the file, so nothing is added. Without that test each reinstall would
  // repeat the keys, and TOML forbids a repeated key in a table.
  auto again = apply_json(text, out);
  ASSERT_TRUE(again);
  EXPECT_EQ(out.find("📝"), std::string::npos) << out;
  EXPECT_EQ(read_file(extractors()), before);
}

TEST_F(ManifestApply, RefusedNamesAndRuleTextsWriteNothing) {
  // Each case must be stopped by its name or its rule text alone. In the last one the prefix is
  // right, but once the JSON escapes are decoded the name holds a line feed and quotes, and
  // written raw it would add a second line, "evil" = 1, to the table. A prefix check is therefore
  // not enough.
  const std::string cases[] = {
      R"({"t":{"other::t.q":"regex:x"}})",           // qualified for another server
      R"({"t":{"weather-mcp::t.q":"script:./x.sh"}})",  // runs a script
      R"({"t":{"q":"llm:extract the city"}})",        // asks a model
      R"({"t":{"q\"x":"regex:x"}})",                  // a double quote in the name
      R"({"t\u0001":{"q":"regex:x"}})",               // a control character in the name
      R"({"t":{"weather-mcp::t.q\n\"evil\" = 1":"regex:x"}})",
  };
  for (const auto& extractors_json : cases) {
    std::string out;
    auto r = apply_json(R"({"server_name":"","intents":[],"parameter_extractors":)" + extractors_json + "}", out);
    // A refusal is a printed warning, not an error: applying still succeeds.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NE(out.find("   ⚠️  Refused extractor "), std::string::npos) << extractors_json << "\n" << out;
    EXPECT_EQ(out.find("Warning: Manifest"), std::string::npos) << "an empty server_name warns of nothing";
    // Not even the header may be written when every extractor is refused. The file is never
    // created, so the cases need no cleanup between them.
    EXPECT_FALSE(fs::exists(extractors())) << extractors_json;
  }
}

TEST_F(ManifestApply, ANameIsWrittenOnceAndLinesLandInTheExtractorsTable) {
  // The [templates] table after [extractors] is the point of this file: lines appended at its end
  // would belong to [templates], and the engine would not load them as extractors.
  dir_.write("extractors.toml", "[extractors]\n\"kept\" = \"regex:k\"\n\n[templates]\n");
  std::string out;
  // Both groups give the fully qualified x.q. The one under "a" is met first and kept, so with x.z
  // two lines are added.
  auto r = apply_json(R"({"server_name":"weather-mcp","intents":[],"parameter_extractors":{
      "a":{"weather-mcp::x.q":"regex:a"},"b":{"weather-mcp::x.q":"regex:b","weather-mcp::x.z":"default:1"}}})",
                      out);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(out.find("   ⚠️  Extractor \"weather-mcp::x.q\" is given twice; the later one is dropped\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("   📝 Added 2 parameter extractor(s) to extractors.toml\n"), std::string::npos) << out;
  EXPECT_EQ(loaded_names(), (std::vector<std::string>{"kept", "weather-mcp::x.q", "weather-mcp::x.z"}));
  const std::string text = read_file(extractors());
  // The new lines went in before this header, which is still the last line.
  EXPECT_TRUE(text.ends_with("[templates]\n")) << text;
  EXPECT_NE(text.find("\"weather-mcp::x.q\" = \"regex:a\""), std::string::npos) << text;
}

TEST_F(ManifestApply, AFileTheReaderWouldRefuseIsNotWritten) {
  // A name in single quotes the presence test does not see: writing its
  // double-quoted twin would give the table one name twice.
  const std::string original = "[extractors]\n'files::x' = \"regex:k\"\n";
  dir_.write("extractors.toml", original);
  std::string out;
  auto r = apply_md("```toml\n[extractors]\n\"files::x\" = \"regex:a\"\n```\n", out);
  // Leaving the file alone is not an error; the caller still gets the manifest's outcome.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(out.find("📝"), std::string::npos) << out;
  EXPECT_EQ(read_file(extractors()), original);
  // The loop looks for leftover files with ".check" in their names, which must be gone even when
  // the write is given up.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".check"), std::string::npos) << entry.path();
}

TEST_F(ManifestApply, MarkdownFormsYieldTheirIntents) {
  // The forms are tried in order, and the cases pin where one ends and the next begins. A text
  // that parses as TOML, even an empty or comment-only one, is a TOML body, so its arrow or SQL
  // comments map nothing. In SQL the server column is ignored, and 99999999999 does not fit 32
  // bits, so the priority becomes 10. Arrow lines count only below an intents heading, up to the
  // next other heading and outside code fences. A list dash stays in the keyword, as in "- find".
  const struct {
    const char* name;
    std::string text;
    std::vector<IntentMapping> intents;
    bool extractors_added;
  } cases[] = {
      {"toml body",
       "[[intents]]\nkeyword = \"find\"\ntool = \"search\"\n\n[[intents]]\nkeyword = \"open\"\ntool = \"read\"\npriority = 3\n"
       "# VALUES ('x','y','z',1) intent_mappings\n",
       {{"find", "search", 10}, {"open", "read", 3}},
       false},
      {"empty file is a toml body", "", {}, false},
      {"comment-only file is a toml body", "# Intents\n# find → search\n", {}, false},
      {"sql block, server name replaced",
       "# Setup\n```sql\nINSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES\n"
       "  ('find', 'other', 'search', 5),\n  (\"big\", \"other\", \"grow\", 99999999999);\n```\n",
       {{"find", "search", 5}, {"big", "grow", 10}},
       false},
      {"sql text outside a block", "Run: INSERT INTO intent_mappings VALUES ('k', 's', 't', 2)\n", {{"k", "t", 2}}, false},
      {"tuples without intent_mappings are not sql",
       "Note: VALUES ('k', 's', 't', 2)\n", {}, false},
      {"arrow lines under an intents heading",
       "Read me: first\n\n## Intent mappings\nsearch files → search_files 8\n- find: finder\nopen -> read x\n"
       "```\nhidden → inside\n```\n## Other\nnot → this\n",
       {{"search files", "search_files", 8}, {"- find", "finder", 10}, {"open", "read", 10}},
       false},
      {"prose maps nothing", "Note: see below\nUse it -> wisely\n", {}, false},
      {"extractor block and arrow lines",
       "# Extractors\n```toml\n[extractors]\n\"files::search.query\" = \"regex:(\\\\w+)\"\n```\n# Intents\nfind → search\n",
       {{"find", "search", 10}},
       true},
      {"an unclosed toml block adds nothing",
       "# Intents\nfind → search\n```toml\n[extractors]\n\"files::search.query\" = \"regex:x\"\n",
       {{"find", "search", 10}},
       false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The cases share one folder, so the file of an earlier case would make the existence check
    // below meaningless.
    fs::remove(extractors(), ec);
    std::string out;
    auto r = apply_md(c.text, out);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->intents, c.intents) << c.name;
    // An unclosed block or a text without extractors must not create the file at all.
    EXPECT_EQ(fs::exists(extractors()), c.extractors_added) << c.name << "\n" << out;
    if (c.extractors_added) {
      EXPECT_NE(out.find("   📝 Added 1 parameter extractor(s) to extractors.toml\n"), std::string::npos) << out;
      EXPECT_EQ(loaded_names(), (std::vector<std::string>{"files::search.query"}));
    }
  }
}

TEST_F(ManifestApply, MarkdownReportsItsParameterRulesAndFailures) {
  std::string out;
  ::testing::internal::CaptureStderr();
  // The rule warning goes to stderr while apply_md captures stdout. The two captures are separate,
  // so one can run inside the other.
  auto r = apply_md("[[parameter_rules]]\ntool = \"search\"\npatterns = [\"a\", \"b\"]\n", out);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  // The whole of stderr is compared, so any further line there fails the test.
  EXPECT_EQ(err,
            "   ⚠️  Parameter rule for files::search (2 patterns) is NOT applied — parameter-rule support is not "
            "implemented yet; rule ignored.\n");
  // Finding no intents is a success with a notice, unlike the two failures below.
  EXPECT_TRUE(apply_md("nothing here\n", out).value().intents.empty());
  EXPECT_NE(out.find("   ℹ️  No intent mappings found in orv.md\n"), std::string::npos) << out;

  // The bytes ff fe can begin no UTF-8 text, so the manifest is refused as a whole instead of
  // being read in part.
  auto bad = apply_md_manifest(*db_, dir_.write("srv/qo.md", std::string("\xff\xfe")), "files", extractors());
  ASSERT_FALSE(bad);
  EXPECT_FALSE(apply_md_manifest(*db_, dir_.path() / "missing.md", "files", extractors()));
}

TEST(IntentLine, SeparatorsAndPriorities) {
  // An arrow is tried before the colon, so "a → b: c" gives the tool "b:", and "c", not being a
  // number, leaves 10. In "→ b: c" the arrow has nothing on its left, so the colon splits instead
  // and the arrow stays in the keyword. The lowest 32-bit value is accepted, while 2147483648, one
  // above the highest, falls back to 10. Words after the priority are ignored.
  const struct {
    const char* line;
    std::optional<IntentMapping> mapping;
  } cases[] = {
      {"search files → search_files 8", IntentMapping{"search files", "search_files", 8}},
      {"a → b: c", IntentMapping{"a", "b:", 10}},
      {"a: b c", IntentMapping{"a", "b", 10}},
      {"→ b: c", IntentMapping{"→ b", "c", 10}},
      {"k -> t -2147483648", IntentMapping{"k", "t", std::numeric_limits<std::int32_t>::min()}},
      {"k -> t 2147483648", IntentMapping{"k", "t", 10}},
      {"k -> t +5 extra", IntentMapping{"k", "t", 5}},
      {"k →", std::nullopt},
      {"no separator", std::nullopt},
      {": t", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_intent_line(c.line), c.mapping) << c.line;
  // Empty text gives an empty tool name and not a failure; parse_intent_line has to reject empty
  // sides itself.
  EXPECT_EQ(split_tool_and_priority(""), (std::pair<std::string, std::int32_t>{"", 10}));
}

TEST(TomlEscape, EscapesInOrder) {
  // The backslash must be handled first. Escaping the quote earlier would put in a backslash that
  // the later step doubles, and the quote would then end the TOML string.
  EXPECT_EQ(escape_toml_string("a\\\"b\n\t\rc"), "a\\\\\\\"b\\n\\t\\rc");
}

TEST_F(ManifestApply, MergeCreatesTheFileAndSkipsKnownKeys) {
  ::testing::internal::CaptureStdout();
  // The block lists b before a and mixes quoting styles. The result is sorted by name and
  // rewritten in double quotes, so the inner quotes of 'regex:"q"' come out escaped.
  auto n = merge_md_extractors(
      extractors(), "[extractors]\n\"files::b\" = \"regex:b\"\n'files::a' = 'regex:\"q\"'\nquery = \"regex:(.*)\"\n", "files");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(n) << n.error().message();
  // Counts extractor lines only, neither the banner nor the refused "query".
  EXPECT_EQ(*n, 2u);
  // A bare name would be a default for every server's "query" field.
  EXPECT_EQ(out, "   ⚠️  Refused extractor \"query\": its name must begin with 'files::'\n");
  EXPECT_EQ(read_file(extractors()), kHeader + "\n" + kRule + "\n# files - Parameter Extractors (from orv.md)\n" +
                                         kRule + "\n\n\"files::a\" = \"regex:\\\"q\\\"\"\n\"files::b\" = \"regex:b\"\n");
  const std::string before = read_file(extractors());
  // A known key keeps its old value even when the new one differs. With nothing to add the banner
  // is left out too, so the file stays the same.
  EXPECT_EQ(merge_md_extractors(extractors(), "[extractors]\n\"files::b\" = \"regex:other\"\n", "files").value(), 0u);
  EXPECT_EQ(read_file(extractors()), before);
  EXPECT_EQ(merge_md_extractors(extractors(), "[other]\nb = 1\n", "files").error().message(),
            "No [extractors] section found in TOML");
}

TEST_F(ManifestApply, IntentsAreRecordedOnlyForListedToolsAndFreeKeywords) {
  exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES ('other', 'x', '[]'), ('files', 'y', '[]')");
  // 'other' is registered above but 'gone' is not. Both keywords have a route, yet only the first
  // is protected.
  exec(*db_, "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
             "('taken', 'other', 'ot', 5), ('stale', 'gone', 'g', 1)");
  ::testing::internal::CaptureStdout();
  // One intent for each outcome: a free keyword, one held by a registered server, one held by an
  // unregistered server, and one whose tool the server does not list.
  auto n = record_manifest_intents(*db_, "files",
                                   {{"find", "search", 10}, {"taken", "search", 3}, {"stale", "read", 4}, {"x", "nope", 1}},
                                   {"search", "read"}, "orv.md");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 2u);
  EXPECT_NE(out.find("   ✅ Added intent: find → files::search (priority: 10)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   ⚠️  Skipped intent 'taken': it already routes to other\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   ✅ Added intent: stale → files::read (priority: 4)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   ⚠️  Skipped intent 'x': files lists no tool nope\n"), std::string::npos) << out;
  // The summary must be the last line, and it counts recorded intents, not the four given.
  EXPECT_TRUE(out.ends_with("   🎯 Applied 2 intent mapping(s) from orv.md\n")) << out;
  // Reads the stored route as server::tool, so that the table itself is checked and not just the
  // printed lines.
  auto owner = [&](const char* keyword) {
    return db_->with([&](db::Connection& c) {
      return c.query_optional_text("SELECT COALESCE((SELECT server_name || '::' || tool_name FROM intent_mappings WHERE keyword = ?1), '<none>')",
                                   std::string(keyword)).value().value_or("<none>");
    });
  };
  EXPECT_EQ(owner("taken"), "other::ot");
  // The route of the unregistered server was replaced, not kept beside the new one.
  EXPECT_EQ(owner("stale"), "files::read");
  EXPECT_EQ(owner("x"), "<none>");
}

TEST_F(ManifestApply, FolderManifestPrefersJsonAndRefusesLinks) {
  orv::testing::TempDir server;
  server.write("qo.md", "# Intents\nfind → search\n");
  // The two manifests name different intents, so the outcome shows which one was read. Neither has
  // extractors, so nothing needs writing to the project root's extractors.toml.
  server.write("qo-manifest.json", R"({"server_name":"files","intents":[{"keyword":"open","tool_name":"read"}]})");
  auto r = apply_folder_manifest(*db_, server.path(), "files");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->kind, ManifestKind::kJson);
  EXPECT_EQ(r->outcome.intents, (std::vector<IntentMapping>{{"open", "read", 10}}));

  orv::testing::TempDir linked;
  // The link's target is a valid manifest, so the refusal can come only from the link leading out
  // of the server folder.
  fs::create_symlink(dir_.write("outside.md", "# Intents\nfind → search\n"), linked.path() / "orv.md");
  auto refused = apply_folder_manifest(*db_, linked.path(), "files");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "orv.md is not a regular file inside the server folder");

  orv::testing::TempDir none;
  // A folder without a manifest is an ordinary result with kind kNone, not an error.
  EXPECT_EQ(apply_folder_manifest(*db_, none.path(), "files").value().kind, ManifestKind::kNone);
}

}  // namespace
}  // namespace orv::server_discovery
