/*
 * Runs the dispatch against the real tool table, with a temporary folder as project and workspace,
 * and checks what a caller gets back. The fixture points the environment at that folder and sends
 * calls through the overload that takes a vault name; one test passes a full caller instead to
 * change the profile. The cases cover the table's order and handlers, the errors for unusable
 * arguments, when an object result gains its "context" member, and exact name matching. The
 * context has no databases, so many tools may answer an error, and the tests that loop over the
 * whole table allow for that.
 */
#include "mcp_server/dispatch.h"

#include <gtest/gtest.h>

#include <map>

#include "mcp_server/catalogue_table.h"
#include "mcp_server/context.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// The tools in catalogue order.
const std::vector<std::string> kTools = {
    "qc_system_analysis",     "qc_code_analysis",        "qc_error_debugging",
    "qc_comprehensive_analysis", "qc_server_tool",       "qc_intelligent_query",
    "qc_server_status",       "qc_load_skill",           "qc_list_skills",
    "qc_memory_search",       "qc_memory_context",       "qc_remember",
    "qc_brief",               "qc_doc_list",             "qc_doc_read",
    "qc_entities_lookup",     "qc_search_skills",        "qc_schedule_add",
    "qc_remind",              "qc_schedule_list",        "qc_schedule_cancel",
    "qc_schedule_pause",      "qc_schedule_resume",      "qc_skills_create",
    "qc_workspace_read_file", "qc_workspace_write_file", "qc_workspace_run_command",
    "qc_workspace_list_dir",  "qc_workspace_append_file",
};

class Dispatch : public ::testing::Test {
 protected:
  // Both variables must be set before the first call, so that the file tools and the workspace
  // summary work inside the temporary folder. The note written here is the text the context test
  // later looks for in the summary.
  void SetUp() override {
    env_.set("ORV_PROJECT_PATH", dir_.path().c_str());
    env_.set("ORV_MEMORY_ROOT", (dir_.path() / "workspace").c_str());
    dir_.write("workspace/MEMORY.md", "standing note");
  }
  Result<std::optional<json>> call(std::string_view name, const json& args = json::object()) {
    return call_tool(args, context_, name, "portable");
  }
  // Members are destroyed in reverse order, so the environment guard goes before the folder its
  // variables point to.
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  ServerContext context_;
};

// Runs `body` with the process's working folder at `folder`, then goes back.
template <typename F>
void in_folder(const std::filesystem::path& folder, F body) {
  // The working folder belongs to the whole process, so it must be put back for later tests. A
  // failed ASSERT inside `body` returns only from the lambda, so the last step still runs; an
  // exception would skip it.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  body();
  std::filesystem::current_path(before);
}

TEST_F(Dispatch, KnowsTheTwentyNineToolsInCatalogueOrder) {
  auto names = catalogue_tool_names();
  // This must stop the test on a mismatch, because the loop below indexes `names` by the positions
  // of `kTools`.
  ASSERT_EQ(names.size(), 29u);
  for (std::size_t i = 0; i < kTools.size(); ++i) EXPECT_EQ(names[i], kTools[i]);
  // Every row reaches the dispatch: a known name never answers "no such tool".
  for (const auto& name : kTools) {
    auto r = call(name, json::object());
    // An error and a value both pass; only a success holding nothing, the answer for an unknown
    // name, fails.
    EXPECT_TRUE(!r || r->has_value()) << name;
  }
}

TEST_F(Dispatch, EveryToolHasItsHandler) {
  for (const auto& name : kTools) {
    auto r = call(name, json::object());
    if (!r) {
      // Tools may fail here for lack of arguments or a database. Only the message the dispatch
      // gives for a row with a null handler is ruled out.
      EXPECT_EQ(r.error().chain().find("is not available in this build yet"), std::string::npos) << name;
    }
  }
}

TEST_F(Dispatch, ToolErrorsComeFirstForArgumentsThatAreNoObject) {
  dir_.write("a.txt", "ay");
  const std::map<std::string, std::string> no_arguments = {
      {"qc_workspace_run_command", "command required"},
      {"qc_workspace_read_file", "path required"},
      {"qc_workspace_write_file", "path required"},
      {"qc_workspace_append_file", "path required"},
  };
  for (const auto& [name, error] : no_arguments) {
    // The array and the bare string both name a file that exists, yet must fail just like the
    // empty object: the dispatch swaps anything that is not an object for an empty one before the
    // handler runs.
    for (const json& args : {json::object(), json::array({"a.txt"}), json("a.txt")}) {
      auto r = call(name, args);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().message(), error) << name << " " << args.dump();
    }
  }
}

TEST_F(Dispatch, ObjectResultsCarryTheContextOfTheCall) {
  dir_.write("b.txt", "bee");
  dir_.write("a.txt", "ay");
  auto listed = call("qc_workspace_list_dir", json::array());
  ASSERT_TRUE(listed && *listed);
  // The array counts as no arguments, so the project folder itself is listed. The names come back
  // sorted although b.txt was written first, and "workspace" is the folder made in SetUp.
  EXPECT_EQ((**listed)["content"], json::parse(R"([{"text":"a.txt\nb.txt\nworkspace","type":"text"}])"));
  const json& added = (**listed)["context"];
  EXPECT_EQ(added["memories"], json::array());
  EXPECT_EQ(added["presence"]["cwd"], std::filesystem::current_path().string());
  EXPECT_NE(added["workspace_summary"].get<std::string>().find("standing note"), std::string::npos);
  // Two members, "content" and "context", and nothing else.
  EXPECT_EQ(listed->value().size(), 2u) << listed->value().dump();

  // The caller's profile reaches the context: only "full" sees the workspace.
  auto dev = call_tool({{"path", "b.txt"}}, context_, "qc_workspace_read_file",
                       Caller{.vault = "portable", .vault_held = false, .profile = "dev"});
  ASSERT_TRUE(dev && *dev);
  EXPECT_EQ((**dev)["content"][0]["text"], "bee");
  EXPECT_EQ((**dev)["context"]["workspace_summary"], "");

  // In-process callers get the handler's value as it came.
  context_.in_process = true;
  // The "query" member makes no difference here: the in-process flag skips the whole context step,
  // so the value must equal the handler's answer exactly.
  auto own = call("qc_workspace_read_file", {{"path", "b.txt"}, {"query", "bee"}});
  ASSERT_TRUE(own && *own);
  EXPECT_EQ(**own, json::parse(R"({"content":[{"text":"bee","type":"text"}]})"));
}

TEST_F(Dispatch, AVanishedWorkingFolderLeavesTheResultWithoutContext) {
  dir_.write("b.txt", "bee");
  const auto gone = dir_.path() / "gone";
  std::filesystem::create_directories(gone);
  in_folder(gone, [&] {
    // Removing the folder the process stands in leaves it without a valid working folder, so the
    // context's "cwd" cannot be found. The read must still succeed, with "content" alone.
    std::filesystem::remove(gone);
    auto read = call("qc_workspace_read_file", {{"path", "b.txt"}});
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, json::parse(R"({"content":[{"text":"bee","type":"text"}]})"));
  });
}

TEST_F(Dispatch, NamesMatchByteForByte) {
  // Covers wrong case, a space at either end, the empty name, a bare prefix, and names one
  // character too long or too short. Each must be a success holding nothing, not an error.
  for (const char* name : {"qc_nope", "QC_BRIEF", "qc_brief ", " qc_brief", "Qc_remind", "", "qc_",
                           "qc_comprehensive_analysisx", "qc_workspace_list_di"}) {
    auto r = call(name);
    ASSERT_TRUE(r) << name << ": " << r.error().chain();
    EXPECT_EQ(*r, std::nullopt) << name;
  }
}

}  // namespace
}  // namespace orv::mcp_server
