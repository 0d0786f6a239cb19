// `mem entities` through the built orv-core in a temporary project with a
// real memory.db and orv-core.db: the scan and the relation pass against the
// scripted LLM stand-in (failures included), the list forms, the page with
// the open commitments of the project's core file, the lookup's names and
// limits, and clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/entity_statements.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::exec;
using testing::in_project;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;

// Grace Hopper has 60 facts; Robert Smith (alias Bob) two, one of them
// superseded, and works at Acme Corp. Every mention is old, so each weighs
// 0.25 in the ranking.
constexpr const char* kLayerSql =
    "INSERT INTO memory_entities (id, canonical, kind) VALUES (7, 'Robert Smith', 'person'), "
    "(9, 'Acme Corp', 'org'), (12, 'Grace Hopper', 'person');"
    "INSERT INTO memory_entity_aliases (alias_key, entity_id, display, derived) VALUES "
    "('robert smith', 7, 'Robert Smith', 0), ('bob', 7, 'Bob', 0), ('acme corp', 9, 'Acme Corp', 0), "
    "('grace hopper', 12, 'Grace Hopper', 0);"
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, source_host, "
    "valid_at, created_at, invalid_at) VALUES "
    "('c1', 'MEMORY.md', 1, 1, 'Robert Smith runs sales at Acme Corp', 'h1', 'm', 'web', 'mail.example.com', "
    "'2024-02-01 00:00:00', '2024-01-01 00:00:00', NULL), "
    "('c2', 'MEMORY.md', 2, 3, 'Bob prefers tea\nand coffee later', 'h2', 'm', '', NULL, NULL, "
    "'2024-01-05 00:00:00', '2024-03-01 00:00:00');"
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 59) "
    "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, valid_at) "
    "SELECT printf('g%02d', i), 'memory/2024-03-01.md', i, i, printf('Grace fact %02d', i), 'h', 'm', "
    "printf('2024-03-01 00:%02d:00', i) FROM n;"
    "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('c1', 7), ('c1', 9), ('c2', 7);"
    "INSERT INTO memory_entity_mentions (chunk_id, entity_id) SELECT id, 12 FROM memory_chunks WHERE id LIKE 'g%';"
    "INSERT INTO memory_entity_relations (a_id, b_id, predicate, subject_is_a, confidence, evidence_chunk_id, "
    "judged_at) VALUES (7, 9, 'works_at', 1, 'high', 'c1', '2024-02-02T00:00:00+00:00')";

class MemEntities : public ::testing::Test {
 protected:
  fs::path root() const { return project_.path(); }

  // memory.db with the entity tables, and `sql` run on it.
  void memory(const std::string& sql = "") {
    auto db = db::Database::new_memory((root() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    ASSERT_TRUE(memory::entities::ensure_tables_locked(**db));
    if (!sql.empty()) exec(**db, sql);
  }
  // orv-core.db as the program makes it, and `sql` run on it.
  void core(const std::string& sql) {
    if (!fs::exists(root() / "orv-core.db")) {
      ASSERT_EQ(run_orv({"migrate"}, in_project(root())).code, 0);
    }
    exec(*testing::open_core(root() / "orv-core.db"), sql);
  }

  RunResult entities(std::vector<std::string> args, RunOptions options) {
    args.insert(args.begin(), {"mem", "entities"});
    return run_orv(args, options);
  }
  RunResult entities(std::vector<std::string> args) { return entities(std::move(args), in_project(root())); }

  // Runs that succeed, answering only on standard output.
  std::string out(std::vector<std::string> args) {
    RunResult r = entities(std::move(args));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  json out_json(std::vector<std::string> args) {
    const std::string text = out(std::move(args));
    EXPECT_TRUE(text.ends_with("\n")) << text;
    return json::parse(text, nullptr, false);
  }

  testing::TempDir project_;
};

TEST_F(MemEntities, AnEmptyLayer) {
  memory();
  EXPECT_EQ(out({"list"}), "no entities \u2014 run `mem entities scan`\n");
  EXPECT_EQ(out({"list", "--ranked"}), "no entities with live mentions \u2014 run `mem entities scan`\n");
  EXPECT_EQ(out({"list", "--json"}), "{\"entities\":[]}\n");
  EXPECT_EQ(out({"clear", "--json"}), "{\"ok\":true,\"removed_entities\":0}\n");
}

TEST_F(MemEntities, ListsPlainAndRanked) {
  memory(kLayerSql);
  EXPECT_EQ(out({"list"}),
            "[60 mentions] #12 Grace Hopper <person>\n"
            "[2 mentions] #7 Robert Smith <person> (aka Bob)\n"
            "[1 mentions] #9 Acme Corp <org>\n");
  EXPECT_EQ(out({"list", "--limit", "1", "--json"}),
            R"({"entities":[{"aliases":[],"canonical":"Grace Hopper","id":12,"kind":"person","mentions":60}]})"
            "\n");

  const std::string all =
      "[ 15.00 \u00b7 60 mentions \u00b7 last 2024-03-01 00:59:00] #12 Grace Hopper <person>\n"
      "[  0.50 \u00b7 2 mentions \u00b7 last 2024-02-01 00:00:00] #7 Robert Smith <person>\n"
      "[  0.25 \u00b7 1 mentions \u00b7 last 2024-02-01 00:00:00] #9 Acme Corp <org>\n";
  EXPECT_EQ(out({"list", "--ranked"}), all);
  EXPECT_EQ(out({"list", "--ranked", "--kinds", ",,,"}), all);
  EXPECT_EQ(out({"list", "--ranked", "--kinds", " , org ,,"}),
            "[  0.25 \u00b7 1 mentions \u00b7 last 2024-02-01 00:00:00] #9 Acme Corp <org>\n");
  EXPECT_EQ(out({"list", "--ranked", "--kinds", "project"}),
            "no entities with live mentions \u2014 run `mem entities scan`\n");
  EXPECT_EQ(out({"list", "--ranked", "--limit", "1", "--json"}),
            R"({"entities":[{"canonical":"Grace Hopper","id":12,"kind":"person",)"
            R"("last_at":"2024-03-01 00:59:00","mentions":60,"score":15.0}]})"
            "\n");
}

TEST_F(MemEntities, PageWithTheOpenCommitmentsOfTheProjectsCoreFile) {
  memory(kLayerSql);
  core("INSERT INTO open_loops (kind, ref, host_opened, opened_at, due_at, closed_at) VALUES "
       "('commitment', '{\"party\":\"Bob\",\"what\":\"send the deck\",\"direction\":\"owed\",\"due_text\":\"Friday\"}', "
       "'telegram', '2024-02-03 00:00:00', NULL, NULL), "
       "('commitment', '{\"party\":\"Carol\",\"what\":\"call back\"}', 'telegram', '2024-02-04 00:00:00', NULL, NULL)");
  const std::string head =
      "#7 Robert Smith <person>  aka Bob\n"
      "2 mentions \u00b7 last 2024-02-01 00:00:00\n"
      "  mail.example.com: 1\n"
      "  unknown: 1\n"
      "relations:\n"
      "  \u2192 works_at Acme Corp <org>\n";
  const std::string facts =
      "facts (2):\n"
      "  [2024-02-01 00:00:00] Robert Smith runs sales at Acme Corp\n"
      "  [2024-01-05 00:00:00] Bob prefers tea (superseded)\n";

  // Run from another folder: the project's core file is the one read, and
  // none is made where the command runs.
  testing::TempDir elsewhere;
  RunOptions options = in_project(root());
  options.cwd = elsewhere.path();
  RunResult text = entities({"page", "7"}, options);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, head + "open loops: ok\n" + facts);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "orv-core.db"));

  RunResult page = entities({"page", "7", "--json"});
  ASSERT_EQ(page.code, 0) << page.err;
  EXPECT_TRUE(page.out.starts_with("{\n  \"id\": 7,\n  \"canonical\": \"Robert Smith\",\n")) << page.out;
  std::vector<std::string> keys;
  const nlohmann::ordered_json in_order = nlohmann::ordered_json::parse(page.out);
  for (const auto& item : in_order.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "canonical", "kind", "aliases", "mentions", "facts", "relations",
                                            "open_loops"}));
  const json p = json::parse(page.out);
  EXPECT_EQ(p["aliases"], json::array({"Bob"}));
  EXPECT_EQ(p["mentions"], json::parse(R"({"total":2,"last_at":"2024-02-01 00:00:00",)"
                                       R"("by_host":{"mail.example.com":1,"unknown":1}})"));
  ASSERT_EQ(p["facts"].size(), 2u);
  EXPECT_EQ(p["facts"][1]["chunk_id"], "c2");
  EXPECT_EQ(p["facts"][1]["scope"], "");
  EXPECT_EQ(p["relations"][0]["other_canonical"], "Acme Corp");
  EXPECT_EQ(p["relations"][0]["direction"], "out");
  EXPECT_EQ(p["open_loops"]["state"], "ok");
  ASSERT_EQ(p["open_loops"]["items"].size(), 1u);
  EXPECT_EQ(p["open_loops"]["items"][0]["what"], "send the deck");
  EXPECT_EQ(p["open_loops"]["items"][0]["due_text"], "Friday");

  // A commitments table that cannot be read leaves the loops unmeasured.
  core("DROP TABLE open_loops; CREATE TABLE open_loops (id INTEGER PRIMARY KEY)");
  EXPECT_EQ(out({"page", "7"}), head + "open loops: unmeasured (not checked)\n" + facts);
  EXPECT_EQ(out_json({"page", "7", "--json"})["open_loops"],
            json::parse(R"({"state":"unmeasured","items":[],"note":"not checked"})"));

  // No such table at all: the commitments were never extracted.
  core("DROP TABLE open_loops");
  EXPECT_EQ(out({"page", "7"}),
            head +
                "open loops: unmeasured (commitments are not yet extracted (PLAN-COMMITMENTS-LANE has not "
                "shipped))\n" +
                facts);
}

TEST_F(MemEntities, PageOfAnUnknownIdFails) {
  memory(kLayerSql);
  for (bool as_json : {false, true}) {
    std::vector<std::string> args = {"page", "999"};
    if (as_json) args.push_back("--json");
    RunResult r = entities(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: no entity #999 \u2014 `mem entities list --ranked` shows the ids\n");
  }
}

TEST_F(MemEntities, LookupNamesAndLimits) {
  memory(kLayerSql);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;  // of the hits, in order
    std::vector<std::size_t> facts;  // per hit
  };
  const Case cases[] = {
      {{"Grace Hopper"}, {"Grace Hopper"}, {8}},
      {{"Grace Hopper", "--top-k", "0"}, {"Grace Hopper"}, {1}},
      {{"Grace Hopper", "--top-k", "1"}, {"Grace Hopper"}, {1}},
      {{"Grace Hopper", "--top-k", "50"}, {"Grace Hopper"}, {50}},
      {{"Grace Hopper", "--top-k", "51"}, {"Grace Hopper"}, {50}},
      {{"Grace Hopper", "--top-k", "500"}, {"Grace Hopper"}, {50}},
      // Names win over --top.
      {{"--top", "5", "Bob"}, {"Bob"}, {2}},
      // A comma or semicolon splits; "none" is dropped; case and a final dot
      // do not make another name.
      {{"Hopper, Grace; none", "grace hopper", "GRACE HOPPER."}, {"Hopper", "Grace", "grace hopper"}, {0, 0, 8}},
      {{R"(["Bob","Nobody Known"])"}, {"Bob", "Nobody Known"}, {2, 0}},
      {{"--text", R"({"attendees":[{"displayName":"Grace Hopper"}]})"}, {"Grace Hopper"}, {8}},
      // Without names: the ranked entities, under their canonical names.
      {{"--top", "2", "--top-k", "3"}, {"Grace Hopper", "Robert Smith"}, {3, 2}},
      {{"--top", "0", "--kinds", "org"}, {"Acme Corp"}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"lookup"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--json");
    SCOPED_TRACE(testing::squeeze(json(args).dump()));
    const json answer = out_json(args);
    ASSERT_TRUE(answer.contains("hits")) << answer.dump();
    std::vector<std::string> names;
    std::vector<std::size_t> facts;
    for (const json& hit : answer["hits"]) {
      names.push_back(hit["name"]);
      facts.push_back(hit["facts"].size());
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(facts, c.facts);
  }

  const json bob = out_json({"lookup", "Bob", "--json"});
  EXPECT_EQ(bob["hits"][0]["resolved"], json::parse(R"({"canonical":"Robert Smith","id":7,"kind":"person"})"));
  EXPECT_EQ(bob["hits"][0]["facts"][0].dump(),
            R"({"chunk_id":"c1","created_at":"2024-01-01 00:00:00","importance":null,"invalid_at":null,)"
            R"("path":"MEMORY.md","scope":"web","tag":null,"text":"Robert Smith runs sales at Acme Corp",)"
            R"("valid_at":"2024-02-01 00:00:00"})");

  EXPECT_EQ(out({"lookup", "Grace Hopper", "Nobody Known"}),
            "Grace Hopper \u2192 #12 Grace Hopper <person> \u2014 8 fact(s)\n"
            "    [chunk:g59] Grace fact 59\n    [chunk:g58] Grace fact 58\n    [chunk:g57] Grace fact 57\n"
            "    [chunk:g56] Grace fact 56\n    [chunk:g55] Grace fact 55\n"
            "Nobody Known \u2192 no memory of this name\n");

  for (std::vector<std::string> args : {std::vector<std::string>{"lookup"}, {"lookup", "none", " - "}}) {
    RunResult r = entities(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: give at least one name, --text to mine names from, or --top N\n");
  }
}

TEST_F(MemEntities, ScanWithTheScriptedAliasJudgeThenClear) {
  memory(
      "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES "
      "('d1', 'MEMORY.md', 1, 1, 'Robert Smith wrote from Acme Corp and Acme Inc, as @rsmith', 'h1', 'm'), "
      "('d2', 'MEMORY.md', 2, 2, 'Robert Smith again', 'h2', 'm')");
  testing::LlmStandin standin;
  RunOptions options = in_project(root());
  options.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  options.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin.base_url());
  options.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");

  // Two pairs under the cap; the judge merges neither.
  standin.queue(testing::anthropic_text("[false, false]"));
  RunResult first = entities({"scan", "--max-llm-pairs", "2"}, options);
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out,
            "entities: 2 chunks \u2192 4 candidates (4 after frequency floor) \u2192 4 entities (0 kept their id, 4 "
            "new, 0 dropped), 4 aliases, 5 mentions; LLM asked 2 pair(s), merged 0\n");
  EXPECT_EQ(standin.requests().size(), 1u);

  // The judge fails: reported, never fatal, and the layer is rebuilt.
  standin.queue(testing::status_reply(500, R"({"error":{"message":"overloaded"}})"));
  RunResult failed = entities({"scan", "--json"}, options);
  EXPECT_EQ(failed.code, 0) << failed.err;
  EXPECT_NE(failed.err.find("[entities] alias judge failed (continuing with deterministic merges): "),
            std::string::npos)
      << failed.err;
  const json report = json::parse(failed.out);
  EXPECT_TRUE(failed.out.starts_with(R"({"chunks":2,"candidates":4,"after_frequency_floor":4,)")) << failed.out;
  EXPECT_EQ(report["llm_merges"], 0);
  EXPECT_EQ(report["entities_reused"], 4);

  // The judge merges the handle into the name.
  standin.queue(testing::anthropic_text("[true, false, false]"));
  RunResult merged = entities({"scan"}, options);
  EXPECT_EQ(merged.code, 0) << merged.err;
  EXPECT_NE(merged.out.find("LLM asked 3 pair(s), merged 1\n"), std::string::npos) << merged.out;
  const json both = out_json({"lookup", "@rsmith", "Robert Smith", "--json"});
  ASSERT_EQ(both["hits"].size(), 2u);
  EXPECT_NE(both["hits"][0]["resolved"], nullptr);
  EXPECT_EQ(both["hits"][0]["resolved"], both["hits"][1]["resolved"]);

  // --no-llm asks nothing.
  const std::size_t asked = standin.requests().size();
  EXPECT_EQ(entities({"scan", "--no-llm"}, options).code, 0);
  EXPECT_EQ(standin.requests().size(), asked);

  RunResult cleared = entities({"clear"});
  EXPECT_EQ(cleared.code, 0) << cleared.err;
  EXPECT_EQ(cleared.out, "cleared 3 entities (aliases + mentions cascade)\n");
  EXPECT_EQ(out({"list"}), "no entities \u2014 run `mem entities scan`\n");
}

TEST_F(MemEntities, RelationsJudgedByTheScriptedStandin) {
  // Alice and Acme share three chunks, Alice and Bob two.
  memory(
      "INSERT INTO memory_chunks (id, path, text, hash, model, created_at) VALUES"
      " ('c1', 'MEMORY.md', 'Alice joined Acme', 'h', 'm', '2026-01-01 00:00:00'),"
      " ('c2', 'MEMORY.md', 'Alice runs sales at Acme', 'h', 'm', '2026-01-02 00:00:00'),"
      " ('c5', 'MEMORY.md', 'Acme hired Alice', 'h', 'm', '2026-01-03 00:00:00'),"
      " ('c3', 'MEMORY.md', 'Alice met Bob', 'h', 'm', '2026-01-04 00:00:00'),"
      " ('c4', 'MEMORY.md', 'Bob and Alice', 'h', 'm', '2026-01-05 00:00:00');"
      "INSERT INTO memory_entities (id, canonical, kind, kind_source) VALUES (1, 'Alice', 'person', 'llm'),"
      " (2, 'Acme', 'org', 'llm'), (3, 'Bob', 'person', 'llm');"
      "INSERT INTO memory_entity_mentions (chunk_id, entity_id) VALUES ('c1', 1), ('c1', 2), ('c2', 1),"
      " ('c2', 2), ('c5', 1), ('c5', 2), ('c3', 1), ('c3', 3), ('c4', 1), ('c4', 3)");
  testing::LlmStandin standin;
  project_.write("memory.toml", "[extraction.ollama]\nmodel = \"m\"\nbase_url = \"" + standin.base_url() + "\"\n");
  RunOptions options = in_project(root());
  options.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "ollama");

  // The model being down fails the pass, with nothing on standard output.
  standin.queue(testing::status_reply(500, R"({"error":"model not loaded"})"));
  RunResult down = entities({"relations"}, options);
  EXPECT_EQ(down.code, 1);
  EXPECT_EQ(down.out, "");
  EXPECT_TRUE(down.err.starts_with("Error: ")) << down.err;

  standin.queue(testing::ollama_text(R"({"relations":[{"pair":1,"predicate":"works_at","subject":"a"},)"
                                     R"({"pair":2,"predicate":"none","subject":"a","confidence":"low"}]})"));
  RunResult judged = entities({"relations"}, options);
  EXPECT_EQ(judged.code, 0) << judged.err;
  EXPECT_EQ(judged.out, "relations: 2 pair(s) judged, 1 with a real relation\n");

  // Every verdict was recorded, "none" included: nothing is asked again.
  const std::size_t asked = standin.requests().size();
  RunResult again = entities({"relations", "--json"}, options);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "{\"judged\":0,\"related\":0}\n");
  EXPECT_EQ(standin.requests().size(), asked);

  const std::string alice = out({"page", "1"});
  EXPECT_NE(alice.find("relations:\n  \u2192 works_at Acme <org>\n"), std::string::npos) << alice;
}

TEST_F(MemEntities, AnUnreadableMemoryToml) {
  // Defaults stand in: the scan runs.
  memory("INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model) VALUES "
         "('d1', 'MEMORY.md', 1, 1, 'Robert Smith wrote', 'h1', 'm'), "
         "('d2', 'MEMORY.md', 2, 2, 'Robert Smith again', 'h2', 'm')");
  project_.write("memory.toml", "[extraction\n");
  RunResult r = entities({"scan", "--no-llm"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("entities: 2 chunks \u2192 ")) << r.out;
}

}  // namespace
}  // namespace orv
