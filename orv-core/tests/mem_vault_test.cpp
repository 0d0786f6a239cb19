// End-to-end `orv-core mem vault`: every sub-command's lines and JSON from
// the real binary on a real memory.db in a temporary project.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

constexpr const char* kNoRules =
    "{\"scopes\":[],\"tags\":[],\"project\":null,\"pinned_scopes\":[],\"since_days\":null,"
    "\"include_imports\":false,\"hosts\":[],\"include_profile\":false}";

class MemVault : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().chain();
    db_ = *opened;
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, scope, chunk_tag, project_id) "
         "VALUES "
         "('w1', 'memory/a.md', 'reads the web', 'h', 'm', 'web', 'DECISION', NULL), "
         "('w2', 'memory/a.md', 'web again', 'h', 'm', 'web:x', NULL, 'proj_a'), "
         "('i1', 'memory/imports/x.md', 'imported', 'h', 'm', 'import:x', 'PREF', NULL), "
         "('o1', 'memory/b.md', 'other scope', 'h', 'm', 'capture:ide', 'PREF', NULL)");
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "vault"});
    return run_orv(args, in_project(dir_.path()));
  }
  // Runs and expects success with nothing on standard error.
  std::string ok(std::vector<std::string> args) {
    const RunResult r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::string created_at(const std::string& name) {
    return one(*db_, "SELECT created_at FROM memory_vaults WHERE name = '" + name + "'");
  }

  TempDir dir_;
  db::DatabasePtr db_;
};

TEST_F(MemVault, AnEmptyDatabaseListsTheHintAndAnEmptyJsonList) {
  EXPECT_EQ(ok({"list"}),
            "no vaults \u2014 create one: mem vault create <name> --scopes web --tags DECISION\n");
  EXPECT_EQ(ok({"list", "--json"}), "{\"ok\":true,\"vaults\":[]}\n");
}

TEST_F(MemVault, CreateCleansTheListsAndAnswersTheStoredRecord) {
  const std::string out =
      ok({"create", "  Family ", "--scopes", " web, ,capture:ide", "--scopes", "notes", "--tags",
          "DECISION,pref", "--hosts", "Wikipedia.ORG, Notion.so", "--since-days", "30",
          "--include-imports", "--json"});
  const std::string rules =
      "{\"scopes\":[\"web\",\"capture:ide\",\"notes\"],\"tags\":[\"DECISION\",\"pref\"],"
      "\"project\":null,"
      "\"pinned_scopes\":[],\"since_days\":30,\"include_imports\":true,\"hosts\":[\"wikipedia."
      "org\",\"notion.so\"],"
      "\"include_profile\":false}";
  EXPECT_EQ(out, "{\"ok\":true,\"vault\":{\"id\":1,\"name\":\"Family\",\"rules\":" + rules +
                     ",\"created_at\":\"" + created_at("Family") + "\"}}\n");
  EXPECT_EQ(one(*db_, "SELECT rules_json FROM memory_vaults"), rules);

  EXPECT_EQ(ok({"create", "Work", "--scopes", "web"}),
            "created vault 'Work' \u2014 preview with: mem vault preview 'Work'\n");
  EXPECT_EQ(ok({"list"}),
            "Family \u2014 rules: " + rules + "\nWork \u2014 rules: " +
                "{\"scopes\":[\"web\"],\"tags\":[],\"project\":null,\"pinned_scopes\":[],"
                "\"since_days\":null,\"include_imports\":false,\"hosts\":[],\"include_profile\":"
                "false}\n");
  const auto listed = nlohmann::json::parse(ok({"list", "--json"}));
  ASSERT_EQ(listed["vaults"].size(), 2u);
  EXPECT_EQ(listed["vaults"][1]["name"], "Work");
}

TEST_F(MemVault, RefusalsOfCreateAndOfUnknownVaults) {
  ASSERT_EQ(run({"create", "Work"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"create", "Work"}, "vault 'Work' already exists"},
      {{"create", ".hidden"},
       "invalid vault name (1-60 chars: alphanumeric, dash, underscore, space, dot; no leading "
       "dash/dot)"},
      {{"create", std::string(61, 'a')},
       "invalid vault name (1-60 chars: alphanumeric, dash, underscore, space, dot; no leading "
       "dash/dot)"},
      {{"update", "nope"}, "no vault named 'nope'"},
      {{"show", "nope"}, "no vault named 'nope'"},
      {{"preview", "nope"}, "no vault named 'nope'"},
      {{"include", "nope", "w1"}, "no vault named 'nope'"},
      {{"clear-override", "nope", "w1"}, "no vault named 'nope'"},
      {{"exclude", "Work", "missing"}, "no chunk with id 'missing'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_vaults"), "1");
  EXPECT_EQ(ok({"create", std::string(60, 'a')}).substr(0, 14), "created vault ");
}

TEST_F(MemVault, ShowPrintsTheIndentedRules) {
  ASSERT_EQ(run({"create", "Work", "--tags", "PREF"}).code, 0);
  EXPECT_EQ(
      ok({"show", "Work"}),
      "Work (created " + created_at("Work") +
          ")\nrules: {\n  \"scopes\": [],\n  \"tags\": [\n    \"PREF\"\n  ],\n"
          "  \"project\": null,\n  \"pinned_scopes\": [],\n  \"since_days\": null,\n"
          "  \"include_imports\": false,\n  \"hosts\": [],\n  \"include_profile\": false\n}\n");
  const auto shown = nlohmann::json::parse(ok({"show", "Work", "--json"}));
  EXPECT_EQ(shown["vault"]["rules"]["tags"], nlohmann::json::array({"PREF"}));
}

TEST_F(MemVault, PreviewCountsByScopeAndTagAndShowsOverridesOnlyWhenThereAreSome) {
  ASSERT_EQ(run({"create", "Web", "--scopes", "web"}).code, 0);
  EXPECT_EQ(ok({"preview", "Web"}),
            "vault 'Web': 2 member chunk(s)\n  scope web: 1\n  scope web:x: 1\n"
            "  tag (untagged): 1\n  tag DECISION: 1\n");
  EXPECT_EQ(ok({"include", "Web", "o1"}), "included o1 in 'Web'\n");
  EXPECT_EQ(ok({"exclude", "Web", "w1", "--json"}), "{\"ok\":true}\n");
  EXPECT_EQ(ok({"preview", "Web"}),
            "vault 'Web': 2 member chunk(s)\n  scope capture:ide: 1\n  scope web:x: 1\n"
            "  tag (untagged): 1\n  tag PREF: 1\n  overrides: +1 / -1\n");
  const auto p = nlohmann::json::parse(ok({"preview", "Web", "--json"}));
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["preview"]["ids"], nlohmann::json::array({"w2", "o1"}));
  EXPECT_EQ(p["preview"]["include_overrides"], 1);
  EXPECT_TRUE(p["preview"]["project_leg"].is_null());

  // A later action for the same chunk replaces the earlier one; clearing
  // twice is no error.
  EXPECT_EQ(ok({"exclude", "Web", "o1"}), "excluded o1 from 'Web'\n");
  EXPECT_EQ(one(*db_, "SELECT group_concat(chunk_id || ':' || action) FROM memory_vault_overrides"),
            "w1:exclude,o1:exclude");
  EXPECT_EQ(ok({"clear-override", "Web", "o1"}), "override cleared \u2014 rules decide again\n");
  EXPECT_EQ(ok({"clear-override", "Web", "o1", "--json"}), "{\"ok\":true}\n");

  ASSERT_EQ(run({"create", "Proj", "--project", "proj_a", "--pinned-scopes", "capture:ide"}).code,
            0);
  EXPECT_EQ(ok({"preview", "Proj"}),
            "vault 'Proj': 2 member chunk(s)\n  project leg: 1 stamped + 1 via pinned scopes\n"
            "  scope capture:ide: 1\n  scope web:x: 1\n  tag (untagged): 1\n  tag PREF: 1\n");
}

TEST_F(MemVault, UpdateReplacesTheWholeRuleSetAndKeepsOverrides) {
  ASSERT_EQ(run({"create", "Web", "--scopes", "web", "--include-profile"}).code, 0);
  ASSERT_EQ(run({"include", "Web", "o1"}).code, 0);
  EXPECT_EQ(ok({"update", "Web"}), "updated vault 'Web' rules (overrides kept)\n");
  EXPECT_EQ(one(*db_, "SELECT rules_json FROM memory_vaults"), kNoRules);
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_vault_overrides"), "1");
  const auto updated = nlohmann::json::parse(ok({"update", "Web", "--tags", "PREF", "--json"}));
  EXPECT_EQ(updated["vault"]["rules"]["tags"], nlohmann::json::array({"PREF"}));
}

TEST_F(MemVault, DeleteLeavesMemoryAndAMissingVaultIsNoError) {
  ASSERT_EQ(run({"create", "Web", "--scopes", "web"}).code, 0);
  ASSERT_EQ(run({"include", "Web", "o1"}).code, 0);
  EXPECT_EQ(ok({"delete", "Web"}), "deleted (memory itself untouched)\n");
  EXPECT_EQ(ok({"delete", "Web"}), "no such vault\n");
  EXPECT_EQ(ok({"delete", "Web", "--json"}), "{\"ok\":true,\"removed\":false}\n");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_vault_overrides"), "0");
  EXPECT_EQ(one(*db_, "SELECT count(*) FROM memory_chunks"), "4");
  ASSERT_EQ(run({"create", "Again"}).code, 0);
  EXPECT_EQ(ok({"delete", "Again", "--json"}), "{\"ok\":true,\"removed\":true}\n");
}

}  // namespace
}  // namespace orv::testing
