// The verbs that keep the semantic router's intent_embeddings table,
// through the built orv-core, with the tiny embedding model and without any:
// backfill-intents, intent-search, add-synthetics and routing-reset.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/catalogue.h"
#include "db/database.h"
#include "records/mcp_catalogue.h"
#include "support/server_commands.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::has_lines_in_order;
using testing::RunResult;
using testing::Strings;

// Starts each test with empty embedding and skill tables and one server, "weather", with two
// described tools. The vector counts expected below all follow from those two tools.
class IntentEmbeddings : public testing::ServerCommandsTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base class would merely return from its own SetUp. The macro stops
    // here too, before the database handle is used.
    ASSERT_NO_FATAL_FAILURE(ServerCommandsTest::SetUp());
    testing::exec(*db_, "DELETE FROM intent_embeddings; DELETE FROM skills_registry");
    const std::int64_t id = add("weather", "./fake-mcp", {});
    const std::vector<records::Tool> tools{{"forecast", "Tells the weather ahead", std::nullopt},
                                           {"alerts", "Storm warnings", std::nullopt}};
    ASSERT_TRUE(db_->replace_server_tools(id, tools));
  }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_.path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command is given its path.
    std::ofstream(path) << text;
    return path.string();
  }
  std::string count() { return row("SELECT count(*) FROM intent_embeddings"); }
};

const std::string kPad = std::string(28 - 7, ' ');  // "weather" padded to 28

TEST_F(IntentEmbeddings, BackfillDryRunWritesNothing) {
  // The dry run needs no model. It estimates two vectors per tool, one for the name and one for
  // the description, so two tools give about 4.
  RunResult r = run({"backfill-intents"}, no_model_env());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "🧠 backfill-intents — 1 server(s)  (dry-run; pass --apply to write)\n"
            "  • weather" + kPad + " 2 tools (≈4 vectors)\n\n"
            "(dry-run) would embed ≈4 tool vectors across 1 server(s). Re-run with --apply.\n");
  // The table must still be empty: the estimate above is only printed.
  EXPECT_EQ(count(), "0");

  // A named server is taken as given; one without tools prints no line of its own.
  EXPECT_EQ(run({"backfill-intents", "--server", "ghost"}).out,
            "🧠 backfill-intents — 1 server(s)  (dry-run; pass --apply to write)\n\n"
            "(dry-run) would embed ≈0 tool vectors across 1 server(s). Re-run with --apply.\n");

  // One active and one inactive skill. The registry count of 1 in the output shows that the
  // inactive one is left out.
  testing::exec(*db_, "INSERT INTO skills_registry (name, file_path, is_active) VALUES ('on', 'a', 1), ('off', 'b', 0)");
  RunResult skills = run({"backfill-intents", "--skills"});
  EXPECT_TRUE(has_lines_in_order(skills.out, {"🧩 skills — 1 in registry", "  • would embed up to 1 skill(s)", "",
                                              "(dry-run) would embed ≈4 tool vectors across 1 server(s) + skills. "
                                              "Re-run with --apply."}))
      << skills.out;
}

TEST_F(IntentEmbeddings, BackfillApplyEmbedsEveryTool) {
  // SetUp emptied the skill registry, so the skills part reports 0 while the tools are embedded as
  // usual.
  RunResult r = run({"backfill-intents", "--apply", "--skills"}, model_env());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "🧠 backfill-intents — 1 server(s)\n"
            "  ✅ weather" + kPad + " 2 tools → 4 vectors\n"
            "🧩 skills — 0 in registry\n"
            "⚠️  skill embedding is not available in this build yet\n"
            "  ✅ embedded 0 skill(s) (unchanged skipped)\n\n"
            "✅ Done. intent_embeddings: 0 → 4 (+4). 4 vectors (re)stored across 1 server(s); 0 skill(s) embedded.\n");
  // Each tool gives a "keyword" row with its name and a "description" row with its text, which
  // accounts for the four vectors.
  EXPECT_EQ(rows("SELECT tool_name || '|' || source_type || '|' || source_text FROM intent_embeddings ORDER BY 1"),
            (Strings{"alerts|description|Storm warnings", "alerts|keyword|alerts",
                     "forecast|description|Tells the weather ahead", "forecast|keyword|forecast"}));

  // Empties the table so that the run without a model starts at 0 and the closing line can show
  // that nothing was added.
  testing::exec(*db_, "DELETE FROM intent_embeddings");
  // A missing model is not an error here: the command exits with 0 and warns that two tools gave
  // no vectors.
  RunResult none = run({"backfill-intents", "--apply"}, no_model_env());
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_TRUE(none.out.ends_with(
      "✅ Done. intent_embeddings: 0 → 0 (+0). 0 vectors (re)stored across 1 server(s); 0 skill(s) embedded.\n"
      "⚠️  No vectors stored despite 2 tools — is this build missing the `embed` feature? (embeddings require it)\n"))
      << none.out;
}

TEST_F(IntentEmbeddings, SearchWithoutAModelSaysSoAndSucceeds) {
  // The failure to embed is reported on stdout with exit code 0, so a caller has to look at the
  // text and not at the code.
  RunResult text = run({"intent-search", "forecast"}, no_model_env());
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("embed failed: ")) << text.out;
  RunResult json = run({"intent-search", "forecast", "--json"}, no_model_env());
  ASSERT_EQ(json.code, 0) << json.err;
  auto doc = util::parse_json(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_TRUE((*doc)["error"].is_string());
  // The array is there even when embedding fails, so a reader of the JSON can go through "matches"
  // without testing for it first.
  EXPECT_EQ((*doc)["matches"], nlohmann::json::array());
  EXPECT_EQ((*doc)["query"], "forecast");
  EXPECT_TRUE(json.out.starts_with("{\"error\":")) << json.out;
}

TEST_F(IntentEmbeddings, SearchListsEachToolOnceAtItsBestScore) {
  const auto env = model_env();
  // With a model but an empty table the reply has no "error" key, which sets "nothing found" apart
  // from "could not embed".
  RunResult empty = run({"intent-search", "forecast", "--json"}, env);
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\"matches\":[],\"query\":\"forecast\"}\n");
  EXPECT_EQ(run({"intent-search", "forecast"}, env).out,
            "No semantic matches for \"forecast\" — is intent_embeddings populated? Run `orv-core "
            "backfill-intents --apply`.\n");

  ASSERT_EQ(run({"backfill-intents", "--apply"}, env).code, 0);
  // Two more rows of the same tool, one of them the query itself.
  const std::string file = write("s.json", R"([{"server":"weather","tool":"forecast","phrases":["forecast","rain tomorrow"]}])");
  // The tool now has four rows: keyword, description and two phrases. Without merging by tool it
  // could appear several times in the results.
  ASSERT_EQ(run({"add-synthetics", "--file", file}, env).code, 0);

  RunResult r = run({"intent-search", "forecast", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  // The JSON form is a single line, so the one newline is the one that ends it.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  auto doc = util::parse_json(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["query"], "forecast");
  const auto& matches = (*doc)["matches"];
  ASSERT_FALSE(matches.empty()) << r.out;
  EXPECT_EQ(matches[0]["tool"], "forecast");
  // The query text is itself stored for this tool, so the best row compares a vector with its own
  // copy and scores 1 apart from rounding.
  EXPECT_NEAR(matches[0]["score"].get<double>(), 1.0, 1e-5);
  std::vector<std::string> seen;
  // Starts above the best score of about 1, so the first comparison in the descending check
  // passes.
  double previous = 2;
  for (const auto& m : matches) {
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m["server"], "weather");
    seen.push_back(m["tool"].get<std::string>());
    EXPECT_LE(m["score"].get<double>(), previous);
    // Matches below a score of 0.3 are dropped. The small allowance covers rounding at the limit.
    EXPECT_GE(m["score"].get<double>(), 0.3 - 1e-6);
    previous = m["score"].get<double>();
  }
  // adjacent_find compares neighbours only, so the names are sorted first to bring any repeated
  // tool together.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << r.out;

  // A limit of 0 still gives one match, so the smallest result size is 1. The text form rounds the
  // score to two decimals.
  RunResult one = run({"intent-search", "forecast", "--top-k", "0"}, env);
  EXPECT_EQ(one.out, "  1.00  weather::forecast\n");
}

TEST_F(IntentEmbeddings, AddSyntheticsReplacesEachToolsPhrases) {
  // A single object, though valid JSON, is refused because the file must hold a list. The message
  // names the file.
  const std::string object = write("one.json", R"({"server":"weather","tool":"forecast","phrases":["x"]})");
  RunResult bad = run({"add-synthetics", "--file", object});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Error: parse " + object + ": "), std::string::npos) << bad.err;
  RunResult missing = run({"add-synthetics", "--file", "nope.json"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("Error: read nope.json: "), std::string::npos) << missing.err;

  const auto env = model_env();
  // The blank phrase and the number 7 are dropped, leaving two phrases. The entry without a server
  // is passed over with no line, and a "phrases" value that is not a list counts as none.
  const std::string twice = write("twice.json", R"([
    {"server":"weather","tool":"forecast","phrases":["will it rain","  ",7,"sunny later?"]},
    {"tool":"no server"},
    {"server":"weather","tool":"forecast","phrases":["umbrella needed"]},
    {"server":"weather","tool":"alerts","phrases":"not a list"}])");
  RunResult r = run({"add-synthetics", "--file", twice}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  // The 3 adds up what each entry embedded, 2 + 1 + 0, while the table grows from 0 to 1, because
  // the second forecast entry replaced the first one's two rows.
  EXPECT_EQ(r.out,
            "  weather::forecast → 2 synthetic phrase(s)\n"
            "  weather::forecast → 1 synthetic phrase(s)\n"
            "  weather::alerts → 0 synthetic phrase(s)\n\n"
            "✅ Added 3 synthetic embeddings. intent_embeddings: 0 → 1.\n");
  EXPECT_EQ(rows("SELECT tool_name || '|' || source_type || '|' || source_text FROM intent_embeddings"),
            (Strings{"forecast|synthetic|umbrella needed"}));

  // The JSON parser turns the escapes into an ideographic space and a no-break space, so blank
  // means Unicode white space and not just ASCII.
  const std::string blank = write("blank.json", R"([{"server":"weather","tool":"forecast","phrases":[" ","\t","\u3000\u00a0"]}])");
  RunResult nothing = run({"add-synthetics", "--file", blank}, env);
  ASSERT_EQ(nothing.code, 0) << nothing.err;
  // An entry without usable phrases still clears what the tool had before, so the count falls from
  // 1 to 0.
  EXPECT_EQ(nothing.out,
            "  weather::forecast → 0 synthetic phrase(s)\n\n"
            "✅ Added 0 synthetic embeddings. intent_embeddings: 1 → 0.\n"
            "⚠️  Nothing embedded — check the file shape or the `embed` feature.\n");
}

TEST_F(IntentEmbeddings, RoutingResetRemovesOnlyFeedback) {
  // Three feedback rows and two of other kinds. One of the others has the text "all", to show that
  // the source type decides what may be removed.
  testing::exec(*db_,
                "INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) VALUES "
                "('weather','forecast','user_feedback','ALL',x'00000000'),"
                "('weather','forecast','user_feedback','rain?',x'00000000'),"
                "('weather','alerts','user_feedback','storm',x'00000000'),"
                "('weather','forecast','synthetic','all',x'00000000'),"
                "('weather','forecast','keyword','forecast',x'00000000')");
  // Upper-case ALL is taken as a phrase to look up and removes the one row with that text. The
  // lower-case word below is the one that clears everything.
  EXPECT_EQ(run({"routing-reset", "ALL"}).out, "Removed 1 feedback entry for \"ALL\"\n");
  EXPECT_EQ(run({"routing-reset", "nothing"}).out, "Removed 0 feedback entry for \"nothing\"\n");
  // One of the three feedback rows has already gone, so this clears the remaining two, "rain?" and
  // "storm".
  RunResult all = run({"routing-reset", "all"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "Cleared all 2 routing feedback entries\n");
  // The synthetic row with the text "all" survives both the lookup by phrase and the full
  // clearing.
  EXPECT_EQ(rows("SELECT source_type || '|' || source_text FROM intent_embeddings ORDER BY 1"),
            (Strings{"keyword|forecast", "synthetic|all"}));
}

}  // namespace
}  // namespace orv
