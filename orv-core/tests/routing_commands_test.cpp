// The routing commands through the built orv-core in a project of its own:
// `intent-signal` (one prompt, a file of prompts, JSON, the lane switched
// off), `routing-feedback` and `routing-reset` with their failures, and
// `clear-cache`.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/server_commands.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::EnvList;
using testing::RunResult;
using testing::Strings;

class RoutingCommands : public testing::ServerCommandsTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServerCommandsTest::SetUp());
    add("monitor", "./monitor-mcp", {});
    testing::exec(*db_,
                  "DELETE FROM intent_mappings; DELETE FROM intent_embeddings; DELETE FROM signal_log;"
                  "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES "
                  "('deploy staging', 'ops', 'ship', 1), ('rollback', 'ops', 'revert', 1)");
  }
  // No embedding model: the semantic floor stays out of the scores.
  RunResult probe(const Strings& args, EnvList env = {}) {
    EnvList all = no_model_env();
    all.emplace_back("ORV_INTENT_SIGNAL_ENABLED", std::nullopt);
    all.insert(all.end(), env.begin(), env.end());
    Strings words{"intent-signal"};
    words.insert(words.end(), args.begin(), args.end());
    return run(words, all);
  }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << text;
    return path.string();
  }
};

const std::string kHeld =
    "graph gate:  HELD — the prompt says \"every morning\" (schedule), which describes multi-step work a single "
    "tool call cannot be. The surface offers a plan instead of running the top match.\n";

TEST_F(RoutingCommands, IntentSignalExplainsOnePrompt) {
  RunResult r = probe({"deploy staging"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "scan window: \"deploy staging\"\n"
            "max confidence: 100 → auto-route   (fire ≥50, auto-route ≥75)\n"
            "  100  auto-route keyword   ops::ship\n"
            "        matched on: \"deploy staging\"\n");
  EXPECT_EQ(r.err, "");

  RunResult held = probe({"deploy staging every morning"});
  ASSERT_EQ(held.code, 0) << held.err;
  EXPECT_EQ(held.err,
            "[graph-gate] held auto-route — the prompt says \"every morning\" (schedule), which describes "
            "multi-step work a single tool call cannot be\n");
  EXPECT_EQ(held.out,
            "scan window: \"deploy staging every morning\"\n"
            "max confidence: 75 → auto-route   (fire ≥50, auto-route ≥75)\n" +
                kHeld +
                "   75  auto-route keyword   ops::ship\n"
                "        matched on: \"deploy staging\"\n");

  // Each prompt that reached a decision left its row, under the source "cli".
  EXPECT_EQ(rows("SELECT scan_window || '|' || max_confidence || '|' || source FROM signal_log ORDER BY id"),
            (Strings{"deploy staging|100|cli", "deploy staging every morning|75|cli"}));
}

TEST_F(RoutingCommands, IntentSignalSilences) {
  const std::string silent = "silent — no signal at all (scan window empty, or the lane is off)\n";
  RunResult blank = probe({"   "});
  ASSERT_EQ(blank.code, 0) << blank.err;
  EXPECT_EQ(blank.out, silent);
  EXPECT_EQ(blank.err, "");
  EXPECT_EQ(row("SELECT count(*) FROM signal_log"), "0");  // an empty window decides nothing

  RunResult off = probe({"deploy staging"}, {{"ORV_INTENT_SIGNAL_ENABLED", "0"}});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out, silent);
  EXPECT_EQ(off.err,
            "[qo] ORV_INTENT_SIGNAL_ENABLED is off — every prompt below would be silent for that reason, not "
            "because nothing matched.\n");
  EXPECT_EQ(row("SELECT count(*) FROM signal_log"), "0");

  // A file with the lane off: every prompt silent, the notice once.
  const std::string file = write("two.txt", "deploy staging\nrollback\n");
  RunResult both = probe({"--file", file}, {{"ORV_INTENT_SIGNAL_ENABLED", "false"}});
  ASSERT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.err, off.err);
  EXPECT_TRUE(both.out.starts_with("2 prompts\n\n  silent         2  (100%)\n")) << both.out;
}

TEST_F(RoutingCommands, IntentSignalFileShowsTheDistribution) {
  const std::string file = write("prompts.txt",
                                 "# probes\n"
                                 "deploy staging\r\n"
                                 "\n"
                                 "  please rollback the release now  \n"
                                 "deploy staging every morning\n"
                                 "nothing to see\n");
  // The positional prompt is ignored when a file is given.
  RunResult r = probe({"ignored prompt", "--file", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "4 prompts\n"
            "\n"
            "  silent         1  (25%)\n"
            "  advisory       1  (25%)   ← reaches the reader as a hint\n"
            "  auto-route     2  (50%)   ← the daemon calls BrainLoader\n"
            "\n"
            "  which lane produced them:\n"
            "    keyword       3 matches\n"
            "\n"
            "  the keywords doing the firing:\n"
            "    \"deploy staging\"             2 prompts  max conf 100  → ops::ship\n"
            "    \"rollback\"                   1 prompts  max conf  60  → ops::revert\n"
            "\n"
            "  what an advisory hint looked like:\n"
            "    [60] \"rollback\" on \"please rollback the release now\"\n"
            "\n"
            "  Raising the fire floor above a confidence value silences every hint at or\n"
            "below it. The table above is what each candidate floor would cost.\n");
  EXPECT_EQ(row("SELECT count(*) FROM signal_log WHERE source = 'cli'"), "4");
  EXPECT_EQ(row("SELECT count(*) FROM signal_log WHERE scan_window = 'ignored prompt'"), "0");

  RunResult json = probe({"--file", file, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  auto doc = util::parse_json(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_EQ((*doc)["prompts"], 4);
  EXPECT_EQ((*doc)["silent"], 1);
  EXPECT_EQ((*doc)["advisory"], 1);
  EXPECT_EQ((*doc)["auto_route"], 2);
  EXPECT_EQ((*doc)["fire_floor"], 50);
  EXPECT_EQ((*doc)["auto_route_floor"], 75);
  auto keywords = (*doc)["keywords"];
  std::sort(keywords.begin(), keywords.end(),
            [](const auto& a, const auto& b) { return a["keyword"] < b["keyword"]; });
  EXPECT_EQ(keywords, nlohmann::json::parse(R"([
    {"keyword":"deploy staging","max_confidence":100,"prompts":2,"tool":"ops::ship"},
    {"keyword":"rollback","max_confidence":60,"prompts":1,"tool":"ops::revert"}])"));
  EXPECT_TRUE(json.out.starts_with("{\n  \"advisory\": 1,\n")) << json.out;

  // Only comments and blanks: no prompt at all.
  RunResult empty = probe({"--file", write("empty.txt", "# nothing\n\n   \n")});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_TRUE(empty.out.starts_with("0 prompts\n\n  silent         0  (0%)\n  advisory       0  (0%)")) << empty.out;
}

TEST_F(RoutingCommands, IntentSignalJsonAndErrors) {
  RunResult json = probe({"deploy staging", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\n"
            "  \"matches\": [\n"
            "    {\n"
            "      \"keyword\": \"deploy staging\",\n"
            "      \"server_name\": \"ops\",\n"
            "      \"tool_name\": \"ship\",\n"
            "      \"confidence\": 100,\n"
            "      \"word_count\": 2,\n"
            "      \"priority\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"max_confidence\": 100,\n"
            "  \"fire_signal\": true,\n"
            "  \"auto_route_eligible\": true,\n"
            "  \"graph_offer\": null,\n"
            "  \"scan_window\": \"deploy staging\",\n"
            "  \"source\": \"cli\"\n"
            "}\n");
  EXPECT_EQ(probe({"  ", "--json"}).out, "null\n");

  struct Case {
    Strings args;
    std::string err;
  };
  const std::string bad = write("bad.txt", "deploy \xff staging\n");
  for (const Case& c : {Case{{}, "Error: give a prompt, or --file <path> with one prompt per line\n"},
                        Case{{"--file", "missing.txt"}, "Error: read missing.txt: No such file or directory\n"},
                        Case{{"--file", bad}, "Error: read " + bad + ": not valid UTF-8 text\n"}}) {
    RunResult r = probe(c.args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(row("SELECT count(*) FROM signal_log"), "1");
}

TEST_F(RoutingCommands, FeedbackIsStoredAndReset) {
  const auto env = model_env();
  RunResult stored = run({"routing-feedback", "check cpu", "monitor", "get_cpu"}, env);
  ASSERT_EQ(stored.code, 0) << stored.err;
  EXPECT_EQ(stored.out, "Stored routing feedback: \"check cpu\" -> monitor::get_cpu\n");
  EXPECT_EQ(stored.err, "");
  EXPECT_EQ(rows("SELECT server_name || '|' || tool_name || '|' || source_type || '|' || source_text || '|' || "
                 "(length(embedding) > 0) FROM intent_embeddings"),
            (Strings{"monitor|get_cpu|user_feedback|check cpu|1"}));

  RunResult debug = run({"routing-feedback", "cpu load", "monitor", "get_cpu"}, [&] {
    auto e = env;
    e.emplace_back("DEBUG", "1");
    return e;
  }());
  ASSERT_EQ(debug.code, 0) << debug.err;
  EXPECT_NE(debug.err.find("🧠 [Feedback] Stored routing feedback: \"cpu load\" → monitor::get_cpu\n"),
            std::string::npos)
      << debug.err;
  testing::exec(*db_, "DELETE FROM intent_embeddings WHERE source_text = 'cpu load'");

  RunResult reset = run({"routing-reset", "all"});
  ASSERT_EQ(reset.code, 0) << reset.err;
  EXPECT_EQ(reset.out, "Cleared all 1 routing feedback entries\n");
  EXPECT_EQ(row("SELECT count(*) FROM intent_embeddings"), "0");
  EXPECT_EQ(run({"routing-reset", "all"}).out, "Cleared all 0 routing feedback entries\n");
}

TEST_F(RoutingCommands, FeedbackFailuresExitOne) {
  // No embedding runtime: the embedding's own error.
  RunResult no_runtime = run({"routing-feedback", "check cpu", "monitor", "get_cpu"}, no_model_env());
  EXPECT_EQ(no_runtime.code, 1);
  EXPECT_TRUE(no_runtime.err.starts_with("Failed to store feedback: ")) << no_runtime.err;
  EXPECT_EQ(no_runtime.err.find("Error: "), std::string::npos) << no_runtime.err;
  EXPECT_EQ(no_runtime.out, "");

  // A server that is not registered: the feedback row is refused.
  RunResult refused = run({"routing-feedback", "check cpu", "nowhere", "get_cpu"}, model_env());
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Failed to store feedback: Failed to store routing feedback: FOREIGN KEY constraint failed\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(row("SELECT count(*) FROM intent_embeddings"), "0");

  // A feedback table that refuses every delete.
  testing::exec(*db_,
                "CREATE TRIGGER frozen BEFORE DELETE ON intent_embeddings BEGIN SELECT RAISE(ABORT, 'frozen'); END;");
  testing::exec(*db_,
                "INSERT INTO intent_embeddings (server_name, tool_name, source_type, source_text, embedding) "
                "VALUES ('monitor', 'get_cpu', 'user_feedback', 'check cpu', x'00000000')");
  for (const char* query : {"all", "check cpu"}) {
    RunResult reset = run({"routing-reset", query});
    EXPECT_EQ(reset.code, 1) << query;
    EXPECT_TRUE(reset.err.starts_with("Error: ")) << reset.err;
    EXPECT_TRUE(reset.err.ends_with("frozen\n")) << reset.err;
    EXPECT_EQ(reset.out, "") << query;
  }
  EXPECT_EQ(row("SELECT count(*) FROM intent_embeddings"), "1");
}

TEST_F(RoutingCommands, ClearCacheConfirms) {
  RunResult r = run({"clear-cache"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✅ Parameter cache cleared successfully\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace orv
