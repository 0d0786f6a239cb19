/*
 * Checks the JSON walk against exact lists of mappings, where the order and all three fields of an
 * entry must agree. A table of cases covers the id, name and type rules: each row is parsed from
 * text and walked from its own starting path into a fresh list. A separate test starts from a list
 * that already holds an entry, since the walk appends and leaves clearing to the caller.
 */
#include "id_resolution/collect_mappings.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::id_resolution {
namespace {

// One trace: "userTasks" gives the path "usertasks[0]" once lower-cased, which contains both
// "task" and "user"; "task" stands earlier in the rule table, so the entry is typed "tasks".
TEST(CollectMappings, TypesIdsAndOrder) {
  struct Case {
    const char* name;
    const char* result;
    std::string path;
    std::vector<IdMapping> want;
  } cases[] = {
      {"gid objects under workspaces, typed by their path",
       R"({"workspaces":[{"gid":"w1","name":"Home"},{"gid":"w2","name":"Work"}]})", "",
       {{"workspaces", "Home", "w1"}, {"workspaces", "Work", "w2"}}},
      {"typed by the object's own key when the path says nothing",
       R"({"data":{"items":[{"id":"u7","name":"Ann","user":{}}]}})", "",
       {{"users", "Ann", "u7"}}},
      {"a gid that is not a string leaves no id, whatever the id",
       R"({"items":[{"gid":12,"id":"x","name":"N","user":true}]})", "", {}},
      {"a string id with a name but no rule adds nothing", R"({"items":[{"id":"1","name":"n"}]})", "", {}},
      {"a name that is not a string adds nothing", R"({"users":[{"id":"1","name":5}]})", "", {}},
      {"the whole path is tested: a task under a project is a project, parent first",
       R"({"projects":[{"gid":"p1","name":"P","tasks":[{"gid":"t1","name":"T"}]}]})", "",
       {{"projects", "P", "p1"}, {"projects", "T", "t1"}}},
      {"path rules in table order: userTasks is tasks", R"({"userTasks":[{"id":"t9","name":"Do"}]})", "",
       {{"tasks", "Do", "t9"}}},
      {"path is lower-cased", R"({"MyChannels":[{"id":"c1","name":"general"}]})", "",
       {{"channels", "general", "c1"}}},
      {"teams only by path", R"({"teams":[{"id":"t","name":"Core"}],"x":[{"id":"y","name":"z","team":1}]})",
       "", {{"teams", "Core", "t"}}},
      {"the given path is extended", R"([{"id":"a","name":"A"}])", "workspace",
       {{"workspaces", "A", "a"}}},
      {"members in key order", R"({"b_users":[{"id":"2","name":"B"}],"a_users":[{"id":"1","name":"A"}]})", "",
       {{"users", "A", "1"}, {"users", "B", "2"}}},
      {"the top object itself", R"({"id":"1","name":"Top","channel":"c"})", "", {{"channels", "Top", "1"}}},
      {"scalars add nothing", R"("workspace")", "workspace", {}},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that no case sees the mappings of the one before.
    std::vector<IdMapping> got;
    collect_mappings(nlohmann::json::parse(c.result), c.path, got);
    // The case name identifies the failing row, and EXPECT lets the remaining rows run.
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(CollectMappings, AppendsToWhatTheListHolds) {
  std::vector<IdMapping> got{{"users", "old", "0"}};
  collect_mappings(nlohmann::json::parse(R"({"users":[{"id":"1","name":"A"}]})"), "", got);
  EXPECT_EQ(got, (std::vector<IdMapping>{{"users", "old", "0"}, {"users", "A", "1"}}));
}

}  // namespace
}  // namespace orv::id_resolution
