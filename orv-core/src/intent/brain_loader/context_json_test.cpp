#include <gtest/gtest.h>

#include <limits>

#include "brain_loader/loader.h"
#include "util/json_instances.h"

namespace orv::brain_loader {
namespace {

using nlohmann::json;

IntentOutcome call(std::string server, std::string tool, json result) {
  IntentOutcome t;
  t.server = std::move(server);
  t.tool = std::move(tool);
  t.result = std::move(result);
  return t;
}

memory::SearchResult hit(std::string path, std::string text, double score) {
  memory::SearchResult h;
  h.chunk_id = "c-" + path;
  h.path = std::move(path);
  h.text = std::move(text);
  h.score = score;
  return h;
}

TEST(BuildExecutionContext, FreshContextIsAllEmpty) {
  const json expected = {{"previous_results", 0},
                         {"shared_data", json::object()},
                         {"execution_path", json::array()},
                         {"last_result", nullptr},
                         {"presence", nullptr},
                         {"workspace_bootstrap", nullptr},
                         {"memories", json::array()}};
  ExecutionContext context;
  context.session_id = "s-1";  // never part of the JSON form
  EXPECT_EQ(BrainLoader::build_execution_context(context), expected);
}

TEST(BuildExecutionContext, CarriesCountsPathLastAnswerAndWholeTexts) {
  ExecutionContext context;
  add_result(context, call("a", "one", {{"n", 1}}));
  auto second = call("b", "two", {{"n", 2}});
  second.shareable_context = json{{"ticket", "T-1"}, {"count", 4}};
  add_result(context, std::move(second));
  auto third = call("c", "three", {{"content", {{{"type", "text"}, {"text", "3"}}}}});
  third.shareable_context = json{{"ticket", "T-9"}};
  add_result(context, std::move(third));
  // A shareable context that is no object adds no member.
  auto fourth = call("d", "four", {{"n", 4}});
  fourth.shareable_context = json::array({1, 2});
  ExecutionContext other = context;
  add_result(other, std::move(fourth));
  EXPECT_EQ(other.shared_data, context.shared_data);
  EXPECT_EQ(other.execution_path.back(), "d::four");
  brain::Presence no_branch;
  no_branch.cwd = "/work/x";
  no_branch.project_name = "x";
  context.presence = no_branch;
  const std::string block(30000, 'w');  // longer than any render limit: copied whole
  context.workspace_bootstrap = block;
  context.memories = {hit("notes/a.md", "first line\nsecond", 0.75),
                      hit("b.md", "nan score", std::numeric_limits<double>::quiet_NaN()),
                      hit("c.md", "inf score", std::numeric_limits<double>::infinity())};

  const json out = BrainLoader::build_execution_context(context);
  EXPECT_EQ(out.size(), 7u);
  EXPECT_EQ(out["previous_results"], 3);
  EXPECT_TRUE(out["previous_results"].is_number_unsigned());
  EXPECT_EQ(out["execution_path"], json({"a::one", "b::two", "c::three"}));
  EXPECT_EQ(out["last_result"], context.previous_results.back().result);
  EXPECT_EQ(out["shared_data"], (json{{"count", 4}, {"ticket", "T-9"}}));
  EXPECT_EQ(out["presence"], (json{{"cwd", "/work/x"},
                                   {"git_branch", nullptr},
                                   {"project_name", "x"},
                                   {"activity_type", nullptr}}));
  EXPECT_EQ(out["workspace_bootstrap"], block);
  EXPECT_EQ(out["memories"],
            json::parse(R"([{"path":"notes/a.md","text":"first line\nsecond","score":0.75},
                            {"path":"b.md","text":"nan score","score":null},
                            {"path":"c.md","text":"inf score","score":null}])"));
}

TEST(BuildExecutionContext, PresenceWithEverySet) {
  ExecutionContext context;
  context.presence = brain::Presence{
      .cwd = "/r", .project_name = "proj", .activity_type = "Debugging", .git_branch = "main"};
  EXPECT_EQ(BrainLoader::build_execution_context(context)["presence"],
            (json{{"cwd", "/r"},
                  {"git_branch", "main"},
                  {"project_name", "proj"},
                  {"activity_type", "Debugging"}}));
}

}  // namespace
}  // namespace orv::brain_loader
