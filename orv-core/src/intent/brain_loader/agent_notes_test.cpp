// The agent's notes against the fixture MCP server through a real pool and
// core file: the next step after a session-opening tool (the note and
// agent_next_steps.json), and the image note on a tool result, including
// names of things that are not files to read.
#include "brain_loader/agent_notes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brain_loader/loader.h"
#include "support/brain_project.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::read_file;

// Drives the loader against a fixture server and compares its answers and the saved JSON file
// exactly. The fixture registers the server with the configuration below and points the workspace
// at a temporary folder; the tests then change the configuration, the recorded result or the file
// system and look at the outcome. Real tool calls supply the results, which some tests alter
// before passing them on. The last test goes through a whole sentence instead of handing over
// executions itself.
const json kLifecycle = {{"has_session_lifecycle", true},
                         {"session_start_tool", "start_thinking_session"},
                         {"session_complete_tool", "complete_thinking_session"}};

// Each test gets a fresh project, workspace folder and loader, so a file written by one test
// cannot satisfy another.
class AgentNotes : public orv::testing::BrainProjectTest {
 protected:
  void SetUp() override {
    // A fatal check in a called function leaves just that function; the wrapper stops the setup
    // here too, before the later steps use a project that is not there.
    ASSERT_NO_FATAL_FAILURE(BrainProjectTest::SetUp());
    // Sends the next-steps file into this test's own folder. Tests that need another workspace set
    // the variable again before the call.
    env_.set("ORV_MEMORY_ROOT", root_.path().c_str());
    ASSERT_NO_FATAL_FAILURE(add_server("thinker", kLifecycle));
    open_loader();
  }

  void add_server(const std::string& name, const json& session_config) {
    add_fixture_server(name, {"--intent-tools"}, {}, session_config.dump());
  }

  // One successful call of the fixture's tool, as the query recorded it.
  ToolExecution called(std::string_view tool, json arguments = json::object(),
                       std::string server = "thinker") {
    // The call comes before the moves below, because it still needs the server name and the
    // arguments.
    auto result = loader_->call_tool(server, tool, arguments);
    EXPECT_TRUE(result) << result.error().chain();
    ToolExecution execution;
    execution.server_name = std::move(server);
    execution.tool_name = std::string(tool);
    execution.parameters = std::move(arguments);
    // A failed call is reported above without ending the test, so the result falls back to JSON
    // null instead of reading a missing value.
    execution.result = result ? *result : json();
    execution.success = true;
    return execution;
  }

  // The place expected when the workspace root holds no `.orv/workspace` yet; the loader has to
  // create both folders.
  fs::path next_steps_file() const {
    return root_.path() / ".orv" / "workspace" / "agent_next_steps.json";
  }

  // Separate from the project's own files, and used for sample images as well as for the
  // workspace.
  orv::testing::TempDir root_;
};

// Checks the whole text, so a change in spacing, wording or member order shows up. The line keeps
// server, tool, args, while the file sorts its members and is indented.
TEST_F(AgentNotes, AStartedSessionEndsTheAnswerWithTheNextCallAndWritesItDown) {
  const std::string out =
      loader_->write_agent_next_steps("the answer", {called("start_thinking_session")});
  EXPECT_EQ(
      out,
      "the answer\n\n## Agent instructions\n"
      "- Call complete_thinking_session with session_id think-1 and display the result to the "
      "user.\n\n"
      "AGENT_ACTIONS: "
      R"([{"server":"thinker","tool":"complete_thinking_session","args":{"session_id":"think-1"}}])"
      "\n");
  EXPECT_EQ(read_file(next_steps_file()), R"([
  {
    "args": {
      "session_id": "think-1"
    },
    "server": "thinker",
    "tool": "complete_thinking_session"
  }
])");
  struct stat st {};
  ASSERT_EQ(::stat(next_steps_file().parent_path().c_str(), &st), 0);
  // Both created folders must be closed to group and others, the parent `.orv` as well as
  // `workspace`.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(next_steps_file().parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The id holds a quote and a back-slash, the two characters that would break the line if it were
// pasted together instead of dumped as JSON.
TEST_F(AgentNotes, AQuoteInTheIdStaysInsideOneJsonString) {
  const std::string id = R"(th"ink\1)";
  const std::string out =
      loader_->write_agent_next_steps("", {called("start_thinking_session", {{"session_id", id}})});
  const auto at = out.find("AGENT_ACTIONS: ");
  ASSERT_NE(at, std::string::npos) << out;
  // "AGENT_ACTIONS: " is 15 characters long, so what follows is the JSON and its closing line
  // break.
  std::string line = out.substr(at + 15);
  ASSERT_TRUE(line.ends_with("\n"));
  line.pop_back();
  const json actions = json::parse(line);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["args"]["session_id"], id);
  EXPECT_EQ(json::parse(read_file(next_steps_file()))[0]["args"]["session_id"], id);
  // The sentence for the reader carries the id as it is, without JSON escapes.
  EXPECT_NE(out.find("with session_id " + id + " and display"), std::string::npos);
}

// Each case spoils one condition of an otherwise valid start, so a case that fails points at the
// check that was lost.
TEST_F(AgentNotes, OnlyASuccessfulStartOfALifecycleServerWithACompleteToolCounts) {
  struct Case {
    std::string what;
    json config;
    bool success = true;
    std::string tool = "start_thinking_session";
  };
  // The default members of Case fill in a successful call of the start tool; a case names them
  // when it needs something else.
  const std::vector<Case> cases{
      {"lifecycle off",
       {{"has_session_lifecycle", false},
        {"session_start_tool", "start_thinking_session"},
        {"session_complete_tool", "complete_thinking_session"}}},
      {"lifecycle as text",
       {{"has_session_lifecycle", "true"},
        {"session_start_tool", "start_thinking_session"},
        {"session_complete_tool", "complete_thinking_session"}}},
      {"no complete tool",
       {{"has_session_lifecycle", true}, {"session_start_tool", "start_thinking_session"}}},
      {"complete tool not text",
       {{"has_session_lifecycle", true},
        {"session_start_tool", "start_thinking_session"},
        {"session_complete_tool", 7}}},
      {"no start tool",
       {{"has_session_lifecycle", true}, {"session_complete_tool", "complete_thinking_session"}}},
      {"failed call", kLifecycle, false},
      {"another tool", kLifecycle, true, "chat"},
      {"config not an object", json::array({kLifecycle})},
  };
  for (const auto& c : cases) {
    exec(*db_, "UPDATE mcp_servers SET session_config = '" + c.config.dump() +
                   "' WHERE name = 'thinker'");
    // The tool really runs in each case, even where a failure is wanted; the success flag is
    // overwritten afterwards.
    ToolExecution execution = called(c.tool);
    execution.success = c.success;
    EXPECT_EQ(loader_->write_agent_next_steps("unchanged", {execution}), "unchanged") << c.what;
    // All cases share one workspace, so this also shows that none of the earlier ones left a file
    // behind.
    EXPECT_FALSE(fs::exists(next_steps_file())) << c.what;
  }
  // No row, or a column that is not JSON: no lifecycle either.
  ToolExecution stranger = called("start_thinking_session");
  // The call was made to a registered server; renaming it afterwards leaves a good result whose
  // configuration cannot be found.
  stranger.server_name = "unregistered";
  EXPECT_EQ(loader_->write_agent_next_steps("x", {stranger}), "x");
  exec(*db_, "UPDATE mcp_servers SET session_config = '{not json' WHERE name = 'thinker'");
  EXPECT_EQ(loader_->write_agent_next_steps("x", {called("start_thinking_session")}), "x");
  EXPECT_FALSE(fs::exists(next_steps_file()));
}

// Three starts in a row: the first has no id, the second gives think-1, the third gives "later".
// The second must win, which shows both that a missing id is skipped and that the search stops at
// the first hit.
TEST_F(AgentNotes, TheFirstStartThatYieldsAnIdDecides) {
  ASSERT_NO_FATAL_FAILURE(add_server("second", kLifecycle));
  ToolExecution no_id = called("start_thinking_session");
  // Replaces the real result with a text that mentions an id but holds none.
  no_id.result =
      json{{"content", json::array({{{"type", "text"}, {"text", "opened, id to follow"}}})}};
  const ToolExecution first = called("start_thinking_session", json::object(), "second");
  const ToolExecution later = called("start_thinking_session", {{"session_id", "later"}});
  const std::string out = loader_->write_agent_next_steps("", {no_id, first, later});
  EXPECT_NE(
      out.find(
          R"("server":"second","tool":"complete_thinking_session","args":{"session_id":"think-1"})"),
      std::string::npos)
      << out;
  // The later session must not appear anywhere in the note, not even beside the chosen one.
  EXPECT_EQ(out.find("later"), std::string::npos);
  EXPECT_EQ(json::parse(read_file(next_steps_file()))[0]["server"], "second");

  // Without any id the answer stays as it was.
  EXPECT_EQ(loader_->write_agent_next_steps("same", {no_id}), "same");
}

// Saving the file is a side effect that may fail; the answer must still carry the note, and the
// plain file in the way must keep its content.
TEST_F(AgentNotes, AFileThatCannotBeWrittenStillLeavesTheNote) {
  // The workspace root is a plain file: no folder can be made below it.
  const fs::path blocked = root_.write("blocked", "x");
  env_.set("ORV_MEMORY_ROOT", blocked.c_str());
  const std::string out = loader_->write_agent_next_steps("a", {called("start_thinking_session")});
  EXPECT_TRUE(out.starts_with("a\n\n## Agent instructions\n")) << out;
  EXPECT_EQ(read_file(blocked), "x");
}

// The lookup may answer the workspace folder itself. The file then goes straight into it, and no
// second `.orv` may appear below.
TEST_F(AgentNotes, AWorkspaceLookupThatAnswersTheWorkspaceFolderItselfIsNotNestedAgain) {
  const fs::path workspace = root_.path() / "proj" / ".orv" / "workspace";
  fs::create_directories(workspace);
  env_.set("ORV_MEMORY_ROOT", workspace.c_str());
  (void)loader_->write_agent_next_steps("", {called("start_thinking_session")});
  EXPECT_TRUE(fs::exists(workspace / "agent_next_steps.json"));
  EXPECT_FALSE(fs::exists(workspace / ".orv"));
}

TEST_F(AgentNotes, AReadableSavedImageGetsTheAttachmentAndThePrompt) {
  const fs::path image = root_.write("shots/cat.small.png", "not really a png");
  ToolExecution compressed = called("compress_image", {{"path", image.string()}});
  // The expected text is built from the tool's own words, so this test does not depend on how the
  // fixture phrases the rest of its message.
  const std::string text = *tool_result_text(compressed.result);
  // The attachment line carries the full path, the prompt just the file name, with the inner dot
  // of "cat.small.png" kept.
  EXPECT_EQ(BrainLoader::annotate_image_results(text, "thinker::compress_image"),
            "📋 **thinker::compress_image**\n" + text + "\n\n🖼️ **IMAGE ATTACHMENT**: " +
                image.string() + "\n\n💡 **AUTO-PROMPT**: analyze @cat.small.png");
}

// Covers a missing file, two near misses of the marker, a pipe, a device, a folder, an empty path
// and a text without a marker. For each one the body has to come through unchanged under the
// heading.
TEST_F(AgentNotes, AnythingButAReadableRegularFileGetsOnlyTheHeading) {
  const fs::path fifo = root_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> texts{
      "Compressed version saved: file://" + (root_.path() / "missing.png").string(),
      "Compressed version saved: " + root_.write("plain.png", "x").string(),
      "Compressed version saved:file://" + root_.write("tight.png", "x").string(),
      // Opening the pipe to read would wait for a writer forever.
      "Compressed version saved: file://" + fifo.string() + "\nmore",
      "Compressed version saved: file:///dev/null",
      "Compressed version saved: file://" + root_.path().string(),
      "Compressed version saved: file://",
      "no image here",
  };
  for (const auto& text : texts)
    EXPECT_EQ(BrainLoader::annotate_image_results(text, "h"), "📋 **h**\n" + text) << text;
  // An empty heading still gets its bold marks and line break.
  EXPECT_EQ(BrainLoader::annotate_image_results("", ""), "📋 ****\n");
}

TEST_F(AgentNotes, ThePathRunsToTheFirstLineBreakAndAPathWithoutSlashesIsItsOwnName) {
  // Two markers in one text: the first one counts, and its path ends at the line break before the
  // second.
  EXPECT_EQ(compressed_image_path(
                "a\nCompressed version saved: file://C:\\img\\a.png\nCompressed version saved: "
                "file://second"),
            "C:\\img\\a.png");
  EXPECT_EQ(compressed_image_path("Compressed version saved: file://to the end"), "to the end");
  EXPECT_EQ(compressed_image_path("Compressed version saved: /x"), std::nullopt);

  // A relative name with back-slashes only, read from the current folder.
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is changed because the name is relative,
  // and put back before the temporary folder is removed.
  fs::current_path(root_.path());
  (void)root_.write("C:\\img\\a.png", "x");
  const std::string out =
      BrainLoader::annotate_image_results("Compressed version saved: file://C:\\img\\a.png\n", "h");
  fs::current_path(before);
  // On this platform a back-slash is an ordinary character in a file name, so the prompt shows the
  // full name.
  EXPECT_TRUE(out.ends_with("\n\n💡 **AUTO-PROMPT**: analyze @C:\\img\\a.png")) << out;
}

// Goes through process_intent, to show that the note is joined to a normal answer and not just to
// text passed in by a test.
TEST_F(AgentNotes, ASentenceThatStartsASessionEndsWithTheAgentsNextCall) {
  // The mapping sends the keyword "think about" to the start tool, so the sentence below leads to
  // a session.
  exec(*db_,
       "INSERT INTO intent_mappings (keyword, server_name, tool_name, priority) VALUES ('think "
       "about', 'thinker', "
       "'start_thinking_session', 50)");
  auto answer = loader_->process_intent("think about dinner", false);
  ASSERT_TRUE(answer) << answer.error().chain();
  const std::string& out = answer->first;
  const std::string tail =
      "\n\n## Agent instructions\n"
      "- Call complete_thinking_session with session_id think-1 and display the result to the "
      "user.\n\n"
      "AGENT_ACTIONS: "
      R"([{"server":"thinker","tool":"complete_thinking_session","args":{"session_id":"think-1"}}])"
      "\n";
  // Compares the end alone, since the text before it comes from the rest of the answer; the note
  // has to be the last thing in it.
  EXPECT_TRUE(out.ends_with(tail)) << out;
  EXPECT_EQ(json::parse(read_file(next_steps_file()))[0]["args"]["session_id"], "think-1");
}

}  // namespace
}  // namespace orv::brain_loader
