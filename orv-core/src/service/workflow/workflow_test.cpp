// Workflow records read from text and written back, the state files in a
// temporary project root, actions loading from a temporary skills folder,
// the inline blocks, menus, labels and the moves between stopping points.
#include "workflow/workflow.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/core_db.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns a Result of any record type into a bare Status, dropping the value and keeping the error.
// The table test below needs this because its readers return different Result types, which a
// single conditional expression could not otherwise yield.
template <class R>
Status status_of(const R& read) {
  if (!read) return fail(read.error());
  return {};
}

// Counts whole seconds since 1970, the unit of created_at, so a test can age a state by plain
// subtraction.
std::uint64_t now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The parameter order differs from the field order of WorkflowOption: steps and goto come before
// vars here, while the aggregate below takes label, vars, steps, go_to. Swapping the two when
// editing either list would misplace the values.
WorkflowOption option(std::string label, std::vector<json> steps = {},
                      std::optional<std::int32_t> go_to = std::nullopt, Variables vars = {}) {
  return {std::move(label), std::move(vars), std::move(steps), go_to};
}

StoppingPoint point(std::int32_t id, std::string title, Options options) {
  return {id, std::move(title), std::move(options)};
}

// The ids 1, 5 and 9 differ from the indexes 0, 1 and 2, so a goto resolved as an index gives
// another result than one resolved as an id: "Back" has goto 1, which is index 0, not index 1. No
// option has steps, so a matched choice yields Menu or Finished until a test adds some. The first
// title and label hold placeholders, which shows where expansion happens.
MultiPhaseState three_points() {
  return MultiPhaseState::new_(
      "deploy", "ship it",
      {point(1, "Pick for {{TOPIC}}", {{"1", option("Quick {{SELECTED_LABEL}}")}, {"2", option("Careful")}}),
       point(5, "Confirm", {{"1", option("Yes")}, {"2", option("Back", {}, 1)}}),
       point(9, "Done?", {{"1", option("Finish")}})});
}

// --- Records -------------------------------------------------------------------

TEST(WorkflowRecords, ReadErrorsCarryThePlaceReadingStopped) {
  // 128 opening and 128 closing brackets, cut down in the table. substr(1, 254) leaves 127 of
  // each, which with the enclosing step object makes 128 levels and is refused; substr(2, 252)
  // leaves 126 of each, 127 levels in all, and still reads.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const struct {
    // Picks the reader in the loop below: "option", "step", "actions", "unified" or "state"; any
    // other word ends up at the multi-phase reader.
    const char* what;
    std::string text;
    // Matched as a part of the error chain, so an entry may leave out the position. Where one is
    // given, it is the place reading stopped: a missing field is reported at the closing brace
    // (column 13 of a 13-character object), a duplicate one at the end of the repeated key.
    std::string error;  // "" when the text reads
  } cases[] = {
      {"option", R"({"label":"a"})", "missing field `steps` at line 1 column 13"},
      {"option", "{\n  \"steps\": []\n}", "missing field `label` at line 3 column 1"},
      {"option", R"({"label":"a","steps":[],"vars":null})", "invalid type: null, expected a map"},
      {"option", R"({"label":"a","steps":[],"vars":{"k":1}})", "invalid type: integer `1`, expected a string"},
      {"option", R"({"label":"a","steps":[],"goto":-1})", ""},
      {"option", R"({"label":"a","steps":[],"goto":null})", ""},
      {"option", R"({"label":"a","steps":[],"goto":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"option", R"({"label":"a","steps":[], "label":"b"})", "duplicate field `label` at line 1 column 32"},
      {"option", R"({"label":"a","steps":[]} {})", "trailing characters at line 1 column 26"},
      {"option", R"({"label":"a","steps":[[]]})", "invalid type: sequence, expected struct WorkflowStep"},
      {"option", "[]", "invalid type: sequence, expected struct WorkflowOption"},
      // The step object is the first level, its arrays the rest.
      {"step", R"({"args":)" + deep.substr(1, 254) + "}", "recursion limit exceeded at line 1 column "},
      {"step", R"({"args":)" + deep.substr(2, 252) + "}", ""},
      {"option", R"({"label":"a)", "EOF while parsing a string"},
      {"step", "{}", ""},
      {"step", R"({"Tool":"x","comment":{"deep":[1,{"tool":5}]},"tool":"t"})", ""},
      {"step", R"({"stream_progress":null})", "invalid type: null, expected a boolean"},
      {"step", R"({"loop":null,"capture":null,"args":null})", ""},
      {"step", R"({"capture":{"v":2}})", "invalid type: integer `2`, expected a string"},
      {"step", R"({"timeout_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {"step", R"({"timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"step", R"({"timeout_ms":"5"})", "invalid type: string \"5\", expected u64"},
      {"step", R"({"min_success":18446744073709551615})", ""},
      {"step", R"({"tool":null,"tool":null})", "duplicate field `tool`"},
      {"step", R"({"depends_on":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"actions", R"({"initial_steps":[]})", "missing field `stopping_points` at line 1 column 20"},
      {"actions", R"({"stopping_points":[]})", ""},
      {"actions", R"({"stopping_points":[{"id":1,"options":{}}]})", "missing field `title`"},
      {"actions", "7", "invalid type: integer `7`, expected struct ActionsFile"},
      {"unified", "null", "invalid type: null, expected struct Unified"},
      {"state", R"({"skill_name":"s","topic":"t","options":{}})", "missing field `created_at`"},
      {"state", R"({"skill_name":"s","topic":"t","options":{},"created_at":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {"state", "\"x\"", "invalid type: string \"x\", expected struct WorkflowState"},
      {"multi", R"({"skill_name":"s","topic":"t","stopping_points":[],"current_phase":0,"created_at":1})",
       "missing field `variables`"},
      {"multi", R"({"skill_name":"s","topic":"t","stopping_points":[],"current_phase":-1,"variables":{},"created_at":1})",
       "invalid value: integer `-1`, expected u64"},
      {"multi", R"({"skill_name":"s","topic":"t","stopping_points":[],"current_phase":0,"variables":null,"created_at":1})",
       "invalid type: null, expected a map"},
      {"multi", "[]", "invalid type: sequence, expected struct MultiPhaseState"},
  };
  for (const auto& c : cases) {
    // Copied into a std::string so that the == tests below compare characters; on the raw const
    // char* they would compare pointers.
    const std::string what = c.what;
    Status read = what == "option"    ? status_of(read_option(c.text))
                  : what == "step"    ? status_of(read_step(c.text))
                  : what == "actions" ? status_of(read_actions_file(c.text))
                  : what == "unified" ? status_of(read_unified(c.text))
                  : what == "state"   ? status_of(read_workflow_state(c.text))
                                      : status_of(read_multi_phase_state(c.text));
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, so error() is not asked
      // of a successful read.
      EXPECT_TRUE(read) << c.what << " " << c.text << ": " << read.error().chain();
      continue;
    }
    // Stops the test here if the text reads after all, since the next line takes the error out of
    // the result.
    ASSERT_FALSE(read) << c.what << " " << c.text;
    const std::string error = read.error().chain();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n  gave: " << error;
    // Checked for each failing entry, including those whose expected text names no position.
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  }
}

TEST(WorkflowRecords, StepsKeepTheirFieldsAndWriteAllSixteenKeys) {
  // Used only to look keys up, so its order does not matter; written_order below holds the same
  // sixteen keys in the order that is compared.
  const std::vector<std::string> sixteen = {
      "server", "tool", "id", "kind", "parallel_group", "depends_on", "on_fail", "timeout_ms",
      "in", "mode", "min_success", "on_partial", "args", "loop", "capture", "stream_progress"};
  const std::vector<std::string> written_order = {
      "server", "tool", "args", "loop", "capture", "stream_progress", "id", "kind",
      "parallel_group", "depends_on", "on_fail", "timeout_ms", "in", "mode", "min_success", "on_partial"};

  auto empty = read_step("  {}  ");
  ASSERT_TRUE(empty) << empty.error().chain();
  std::vector<std::string> keys;
  // Kept in a named variable because items() only refers to the object it is called on; calling it
  // on the temporary in the loop header would leave the loop reading a destroyed value. The type
  // is ordered_json, so iteration follows insertion order, where a plain json object would give
  // sorted keys.
  const auto written = step_json(*empty);
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, written_order);
  EXPECT_TRUE((*empty)["args"].is_null());
  EXPECT_EQ((*empty)["stream_progress"], false);
  for (const auto& key : sixteen) {
    // The one field whose absence reads as false rather than null, checked separately above.
    if (key != "stream_progress") {
      EXPECT_TRUE((*empty)[key].is_null()) << key;
    }
  }

  // Sets each of the sixteen fields plus the stop flag, and two keys the record does not know.
  // "Tool" next to "tool" is not a duplicate, because keys are matched with their case.
  auto full = read_step(R"({"server":"s","tool":"t","Tool":"T","args":{"a":[1,"{{x}}"]},"loop":"3",
    "capture":{"v":"a.b"},"stream_progress":true,"id":"one","kind":"join","parallel_group":"g",
    "depends_on":["z"],"on_fail":"skip","timeout_ms":0,"in":["a","b"],"mode":"all_settled",
    "min_success":1,"on_partial":"block","stop_if_empty":true,"note":"ignored"})");
  ASSERT_TRUE(full) << full.error().chain();
  EXPECT_FALSE(full->contains("Tool"));
  EXPECT_FALSE(full->contains("note"));
  EXPECT_EQ((*full)["tool"], "t");
  // A loop given as a string stays a string; it is not turned into the number 3.
  EXPECT_EQ((*full)["loop"], "3");
  EXPECT_EQ((*full)["timeout_ms"], 0);
  EXPECT_EQ((*full)["in"], json::parse(R"(["a","b"])"));
  EXPECT_EQ((*full)["stop_if_empty"], true);
  EXPECT_EQ(step_json(*full).size(), 17u);  // the sixteen and the stop flag
  // A false flag leaves no key behind, so a step that says false and a step that says nothing have
  // the same form.
  EXPECT_FALSE(read_step(R"({"stop_if_empty":false})")->contains("stop_if_empty"));
}

TEST(WorkflowRecords, StatesRoundTripThroughTheirText) {
  auto multi = three_points();
  // Replaces the TOPIC entry set by new_ with an empty map. The reader requires the "variables"
  // key, so an empty map has to be written as {} and not left out.
  multi.variables = {};
  // The steps come from read_step and so already have the full sixteen-key form. A bare {} put
  // here would return from the file with sixteen keys and no longer equal the original in the
  // comparison below.
  multi.stopping_points[0].options["1"].steps = {*read_step("{}"), *read_step(R"({"server":"s","tool":"t"})")};
  const std::string text = to_text(multi);
  EXPECT_NE(text.find("\"variables\": {}"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"skill_name\": \"deploy\""), std::string::npos) << text;
  // An option without a goto is written as null, which the reader takes back as no value.
  EXPECT_NE(text.find("\"goto\": null"), std::string::npos);
  EXPECT_NE(text.find("\"stream_progress\": false"), std::string::npos);
  EXPECT_LT(text.find("\"current_phase\""), text.find("\"variables\""));
  auto back = read_multi_phase_state(text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, multi);

  // The goto of -1 shows that negative ids survive the trip, the field being a signed 32-bit
  // number.
  const auto single = WorkflowState::new_("deploy", "t", {{"7", option("Seven", {*read_step("{}")}, -1)}});
  auto single_back = read_workflow_state(to_text(single));
  ASSERT_TRUE(single_back) << single_back.error().chain();
  EXPECT_EQ(*single_back, single);
  // Offset 4 follows from the indented form: the opening brace, a line break and two spaces come
  // before the first key, so skill_name is the first one written.
  EXPECT_EQ(to_text(single).find("\"skill_name\""), 4u);

  // The same option key twice: the last one is kept.
  auto options = read_actions_file(
      R"({"stopping_points":[{"id":1,"title":"T","note":1,"options":{"1":{"label":"a","steps":[]},"1":{"label":"b","steps":[]}}}]})");
  ASSERT_TRUE(options) << options.error().chain();
  // Option keys are entries of a map, where a repeat replaces the earlier value; a repeated field
  // of a record, such as "label", is an error instead. The unknown key "note" in the same text is
  // ignored.
  EXPECT_EQ((*options)[0].options.at("1").label, "b");
}

// --- State files -----------------------------------------------------------------

class WorkflowStateFiles : public ::testing::Test {
 protected:
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // EXPECT and not ASSERT, because the fatal form can only be used in functions returning void.
    // The zeroed struct makes a failed stat give mode 0.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits of st_mode and keeps the nine permission bits, so files and folders
    // can be compared with plain octal modes.
    return st.st_mode & 0777;
  }
  // Spelled out by hand instead of asking workflow_state_path, so that the function can be checked
  // against it.
  fs::path single_file() const { return root() / ".orv/workspace/workflow_state.json"; }
  fs::path multi_file() const { return root() / ".orv/workspace/workflow_multi_state.json"; }
  const fs::path& root() const { return tmp_.path(); }
  // GoogleTest builds a new fixture object for each test, so state files do not carry over from
  // one test to the next.
  orv::testing::TempDir tmp_;
};

TEST_F(WorkflowStateFiles, SavedInTheRootsWorkspaceOwnerOnly) {
  // The multi-phase state is saved first: saving it after the single-phase one would remove the
  // single-phase file, and the checks below need both on disk.
  auto multi = three_points();
  ASSERT_TRUE(multi.save(root()));
  const auto single = WorkflowState::new_("deploy", "ship it", {{"7", option("Seven")}});
  ASSERT_TRUE(single.save(root()));
  EXPECT_EQ(workflow_state_path(root()), single_file());
  EXPECT_EQ(mode_of(root() / ".orv"), 0700u);
  EXPECT_EQ(mode_of(multi_file()), 0600u);
  EXPECT_EQ(mode_of(single_file()), 0600u);

  auto multi_back = load_multi_phase_state(root());
  // Two layers are tested: the Result (could the file be read) and the optional inside it (was
  // there a live state). The message tells the two failures apart, and the double dereference
  // below goes through both.
  ASSERT_TRUE(multi_back && *multi_back) << (multi_back ? "none" : multi_back.error().chain());
  EXPECT_EQ(**multi_back, multi);
  auto single_back = load_workflow_state(root());
  ASSERT_TRUE(single_back && *single_back);
  EXPECT_EQ(**single_back, single);

  // A multi-phase save removes the single-phase file; the other way round not.
  ASSERT_TRUE(multi.save(root()));
  EXPECT_FALSE(fs::exists(single_file()));
  EXPECT_TRUE(fs::exists(multi_file()));

  clear_multi_phase_state(root());
  clear_workflow_state(root());  // a missing file is no error
  EXPECT_FALSE(fs::exists(multi_file()));
  // After clearing, loading succeeds and holds no state; only a file that cannot be read or parsed
  // makes it an error.
  auto none = load_workflow_state(root());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(WorkflowStateFiles, NewMultiPhaseStateStartsWithTheTopic) {
  const auto state = MultiPhaseState::new_("s", "the topic", {});
  EXPECT_EQ(state.current_phase, 0u);
  EXPECT_EQ(state.variables, (Variables{{"TOPIC", "the topic"}}));
  // A stamp left at the field's default of 0 would fail here.
  EXPECT_GT(state.created_at, 1'600'000'000u);
}

TEST_F(WorkflowStateFiles, ExpiryAfterAnHour) {
  const struct {
    // Signed, so that -1 can stand for a stamp one second in the future.
    std::int64_t age;
    // The limit is inclusive: a state of exactly 3600 seconds is kept, one of 3601 is gone.
    bool kept;
  } cases[] = {{0, true}, {3600, true}, {3601, false}, {-1, false}};
  for (const auto& c : cases) {
    auto single = WorkflowState::new_("s", "t", {});
    // The signed age is converted to unsigned for the subtraction, which wraps: with -1 the result
    // is now() + 1.
    single.created_at = now() - c.age;
    ASSERT_TRUE(single.save(root()));
    auto multi = MultiPhaseState::new_("s", "t", {});
    multi.created_at = now() - c.age;
    ASSERT_TRUE(multi.save(root()));
    // Saved again because the multi-phase save just above removed the single-phase file. Without
    // this the load would find no file, and the entries expected to be kept would fail.
    ASSERT_TRUE(single.save(root()));

    auto single_back = load_workflow_state(root());
    auto multi_back = load_multi_phase_state(root());
    // Expiry is a success without a state, so both results must hold even in the expired cases.
    ASSERT_TRUE(single_back && multi_back) << c.age;
    EXPECT_EQ(single_back->has_value(), c.kept) << c.age;
    EXPECT_EQ(multi_back->has_value(), c.kept) << c.age;
    // Has to follow the loads, since loading is what removes an expired file.
    EXPECT_EQ(fs::exists(single_file()), c.kept) << c.age;
    EXPECT_EQ(fs::exists(multi_file()), c.kept) << c.age;
  }
}

TEST_F(WorkflowStateFiles, UnreadableStateIsAnErrorAndStays) {
  tmp_.write(".orv/workspace/workflow_multi_state.json", "{not json");
  auto loaded = load_multi_phase_state(root());
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().chain().find(" at line 1 column "), std::string::npos) << loaded.error().chain();
  // Unlike an expired state, a broken one is left on disk by the failed load.
  EXPECT_TRUE(fs::exists(multi_file()));
  // Well-formed JSON that lacks only the time stamp. If the field fell back to 0, the state would
  // count as long expired and its file would be removed; as a required field it gives an error and
  // the file stays.
  tmp_.write(".orv/workspace/workflow_state.json", R"({"skill_name":"s","topic":"t","options":{}})");
  auto single = load_workflow_state(root());
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().chain().find("missing field `created_at`"), std::string::npos);
  EXPECT_TRUE(fs::exists(single_file()));
}

TEST_F(WorkflowStateFiles, SaveFailsWhenWorkspaceCannotBeMade) {
  // A regular file takes the name of the folder, so the folder cannot be created and both kinds of
  // save must return a failed Status.
  tmp_.write(".orv/workspace", "a file where the folder belongs");
  EXPECT_FALSE(WorkflowState::new_("s", "t", {}).save(root()));
  EXPECT_FALSE(three_points().save(root()));
}

// --- Actions loading ---------------------------------------------------------------

std::string actions_with(std::size_t points, std::string_view title = "P") {
  std::string list;
  for (std::size_t i = 0; i < points; ++i)
    list += fmt::format("{}{{\"id\":{},\"title\":\"{}{}\",\"options\":{{}}}}", i ? "," : "", i + 1, title, i);
  // The "initial_steps" key is one the reader passes over, so each file made here also covers an
  // unknown key at the top level.
  return R"({"initial_steps":[{"tool":"x"}],"stopping_points":[)" + list + "]}";
}

class ActionsLoading : public orv::testing::CoreDbTest {
 protected:
  fs::path skills() const { return dir_.path() / "skills"; }
  void put(const std::string& relative, std::string_view text) { dir_.write("skills/" + relative, text); }
  // Runs the search on the temporary skills folder and captures what it prints. The capture is
  // ended before returning because GoogleTest allows only one stderr capture at a time, so a
  // second call would otherwise abort. The text is handed out only when the caller passes a string
  // for it.
  std::optional<std::vector<StoppingPoint>> find(std::string_view skill, std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    auto found = find_actions_file(skill, *db_, skills());
    const std::string captured = ::testing::internal::GetCapturedStderr();
    if (err) *err = captured;
    return found;
  }
};

TEST_F(ActionsLoading, SearchOrderOfTheSkillsFolders) {
  // Nothing anywhere.
  EXPECT_FALSE(find("deploy"));

  // Empty list in orv-core passes silently, installed is found.
  put("orv-core/deploy/actions.json", R"({"stopping_points":[]})");
  // orv-core is tried before installed, so reaching this file shows that a file with an empty list
  // does not end the search.
  put("installed/deploy/actions.json", actions_with(1, "installed"));
  std::string err;
  auto found = find("deploy", &err);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0].title, "installed0");
  // An empty list is not a parse failure and leaves no such message.
  EXPECT_EQ(err.find("failed to parse"), std::string::npos) << err;
  EXPECT_NE(err.find("[Workflow] loaded actions.json from "), std::string::npos) << err;
  EXPECT_NE(err.find("installed/deploy/actions.json (1 stopping points)\n"), std::string::npos) << err;

  // A malformed file is reported and the search goes on to my-skills.
  put("orv-core/deploy/actions.json", R"({"stopping_points":[{"id":"x"}]})");
  // The installed file from above still exists, but my-skills comes earlier in the folder order,
  // so the title tells which one was taken.
  put("my-skills/deploy/actions.json", actions_with(2, "mine"));
  found = find("deploy", &err);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].title, "mine0");
  EXPECT_NE(err.find("[Workflow] failed to parse actions.json from "), std::string::npos) << err;
  // The message names the file and then the reader's error: "x" is a string where the id needs a
  // 32-bit integer.
  EXPECT_NE(err.find("orv-core/deploy/actions.json: invalid type: string \"x\", expected i32 at line 1 column "),
            std::string::npos)
      << err;

  // The registered file's folder comes first, its "\" read as "/".
  orv::testing::exec(*db_, R"sql(INSERT INTO skills_registry (name, file_path, is_active)
                                 VALUES ('deploy', 'a\b\SKILL.md', 1))sql");
  // The registered path a\b\SKILL.md belongs to this folder: its file name is dropped and the rest
  // is taken relative to the skills folder. The malformed orv-core file and the good my-skills
  // file are still there, so the title proves the registry was asked first.
  put("a/b/actions.json", actions_with(3, "registered"));
  found = find("deploy");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0].title, "registered0");
}

TEST_F(ActionsLoading, TeamFoldersOfAgentsAreSearchedLast) {
  // There is no agents/helper folder, so the plain agents entry of the folder list finds nothing
  // and only the walk through the team folders can reach this file.
  put("agents/team/helper/actions.json", actions_with(1, "team"));
  auto found = find("helper");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0].title, "team0");

  // A linked team folder is not followed.
  put("elsewhere/linked/actions.json", actions_with(1, "linked"));
  // Makes agents/link look like a team folder holding the skill "linked", though it is a symbolic
  // link.
  fs::create_directory_symlink(skills() / "elsewhere", skills() / "agents" / "link");
  EXPECT_FALSE(find("linked"));
  // The same file loads when its path is given directly, so the miss above comes from the search
  // skipping the link and not from the file.
  EXPECT_TRUE(load_actions_file(skills() / "agents/link/linked/actions.json"));
}

// --- Blocks ----------------------------------------------------------------------

TEST(WorkflowBlocks, SingleBlockTakesFirstReadableWithPoints) {
  // Two points, the second without options. Neither an option without steps nor a point without
  // options stops the block from being read.
  const std::string two_points =
      R"({"stopping_points":[{"id":1,"title":"A","options":{"1":{"label":"x","steps":[]}}},)"
      R"({"id":2,"title":"B","options":{}}]})";
  const struct {
    // The entries pin down the marker: white space after the opening and line breaks around the
    // JSON may be present or missing, but a space before the colon, a number suffix or a missing
    // closing marker means no block. An unreadable block or one with an empty list does not hide a
    // good one after it.
    std::string text;
    std::size_t points;  // 0: none
  } cases[] = {
      {"no block here", 0},
      {"<!-- AGENT_ACTIONS: {broken -->\n<!-- AGENT_ACTIONS:\n" + two_points + "\n-->", 2},
      {"<!--AGENT_ACTIONS:" + two_points + "-->", 2},
      {"<!-- AGENT_ACTIONS : " + two_points + " -->", 0},
      {"<!-- AGENT_ACTIONS: {\"stopping_points\":[]} -->", 0},
      {"<!-- AGENT_ACTIONS_1: " + two_points + " -->", 0},
      {"<!-- AGENT_ACTIONS: {\"stopping_points\":[]} --> <!-- AGENT_ACTIONS: " + two_points + " -->", 2},
      {"<!-- AGENT_ACTIONS: " + two_points, 0},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const auto points = parse_agent_actions(c.text);
    // Holds for the entry with broken JSON as well, unlike the numbered blocks, which report
    // theirs.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // single blocks are silent
    EXPECT_EQ(points ? points->size() : 0u, c.points) << c.text;
  }
  const auto points = parse_agent_actions("<!-- AGENT_ACTIONS: " + two_points + " -->");
  ASSERT_TRUE(points);
  EXPECT_EQ((*points)[0].title, "A");
  EXPECT_EQ((*points)[0].options.at("1").label, "x");
  EXPECT_EQ((*points)[1].id, 2);
}

TEST(WorkflowBlocks, NumberedBlocksKeyedByDigitsLastWins) {
  const std::string text =
      "<!-- AGENT_ACTIONS_1: {\"label\":\"one\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_2: {\"label\":\"two\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_2: {\"label\":\"again\",\"steps\":[{\"tool\":\"t\"}],\"goto\":3} -->\n"
      "<!-- AGENT_ACTIONS_01: {\"label\":\"zero-one\",\"steps\":[{}]} -->\n"
      "<!-- AGENT_ACTIONS_4: {\"label\":\"no steps\",\"steps\":[]} -->\n"
      "<!-- AGENT_ACTIONS_5: {\"label\":\"broken\"} -->\n"
      "<!-- AGENT_ACTIONS: {\"label\":\"unnumbered\",\"steps\":[{}]} -->\n";
  ::testing::internal::CaptureStderr();
  const auto options = parse_numbered_agent_actions(text);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(options);
  // Keys 1, 2 and 01 remain. Block 4 has an empty step list and is dropped, block 5 does not read,
  // and the block without a number is not a numbered one.
  EXPECT_EQ(options->size(), 3u);
  EXPECT_EQ(options->at("1").label, "one");
  EXPECT_EQ(options->at("2").label, "again");
  EXPECT_EQ(options->at("2").go_to, 3);
  EXPECT_EQ(options->at("2").steps.at(0)["tool"], "t");
  // Keys are kept as text, so 01 and 1 are two options although their numeric value is the same.
  EXPECT_EQ(options->at("01").label, "zero-one");
  // Comparing the whole output shows that the dropped block 4 printed nothing. The position counts
  // from the start of the block's own JSON: column 18 is the closing brace of the 18-character
  // object, and the line is 1 although the block stands on the sixth line of the text.
  EXPECT_EQ(err, "[Workflow] failed to parse AGENT_ACTIONS_5: missing field `steps` at line 1 column 18\n");

  // When the only option is dropped the result is none, not an empty map.
  EXPECT_FALSE(parse_numbered_agent_actions("<!-- AGENT_ACTIONS_1: {\"label\":\"x\",\"steps\":[]} -->"));
  EXPECT_FALSE(parse_numbered_agent_actions("plain text"));
}

// --- Menus, labels, moves ------------------------------------------------------------

TEST(WorkflowMenus, FormatOrdersKeysByNumber) {
  // "+3" counts as 3. "4294967296" is one more than the largest unsigned 32-bit number, so it
  // counts as 999 just like "x"; these two tie and come out in the map's text order, digits before
  // letters. Sorting by text alone would put 10 before 2.
  Options options{{"10", option("ten")}, {"2", option("two")}, {"x", option("ex")},
                  {"1", option("one")}, {"+3", option("plus three")}, {"4294967296", option("big")}};
  EXPECT_EQ(format_options("Pick", options),
            "\n## Pick\n\n1. one\n2. two\n+3. plus three\n10. ten\n4294967296. big\nx. ex\n");
  EXPECT_EQ(format_options("Pick", {{"10", option("a")}, {"2", option("b")}, {"x", option("c")}, {"1", option("d")}}),
            "\n## Pick\n\n1. d\n2. b\n10. a\nx. c\n");
  EXPECT_EQ(format_options("Empty", {}), "\n## Empty\n\n");
}

TEST(WorkflowMenus, OptionLabelsExpandedOnACopy) {
  // The second name is not ASCII, which covers the Unicode word characters allowed in placeholder
  // names.
  const Variables vars{{"TOPIC", "ship it"}, {"名前", "値"}};
  const Options source{{"1", option("For {{TOPIC}} and {{名前}}", {json::object()}, 4, {{"k", "{{TOPIC}}"}})},
                       {"2", option("Plain")},
                       {"3", option("{{ TOPIC }} {{missing}}")}};
  const Options copy = expand_option_labels(source, vars);
  EXPECT_EQ(copy.at("1").label, "For ship it and 値");
  // Only labels are expanded; a placeholder inside an option's vars stays as written.
  EXPECT_EQ(copy.at("1").vars.at("k"), "{{TOPIC}}");
  EXPECT_EQ(copy.at("1").steps, source.at("1").steps);
  EXPECT_EQ(copy.at("1").go_to, 4);
  EXPECT_EQ(copy.at("2").label, "Plain");
  // Spaces inside the braces keep the first placeholder from matching, and a name without a
  // variable is left in place rather than replaced by nothing.
  EXPECT_EQ(copy.at("3").label, "{{ TOPIC }} {{missing}}");
  EXPECT_EQ(source.at("1").label, "For {{TOPIC}} and {{名前}}");
  EXPECT_EQ(expand_option_labels(source, vars), copy);
  EXPECT_TRUE(expand_option_labels({}, vars).empty());
}

TEST(WorkflowMenus, CurrentStepHasTitleAndLabelsExpanded) {
  auto state = three_points();
  state.variables = {{"TOPIC", "ship it"}, {"SELECTED_LABEL", "L"}};
  const auto step = resolve_current_step(state);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->title, "Pick for ship it");
  EXPECT_EQ(step->options.at("1").label, "Quick L");
  EXPECT_EQ(state.stopping_points[0].title, "Pick for {{TOPIC}}");  // unchanged
  // The three points have the indexes 0 to 2, so 3 is the first phase past the end.
  state.current_phase = 3;
  EXPECT_FALSE(resolve_current_step(state));
}

TEST(WorkflowMoves, ChoosingAtAStoppingPoint) {
  auto state = three_points();
  ::testing::internal::CaptureStderr();

  // Exact key first.
  auto outcome = goto_stopping_point(state, "2");
  // "Careful" has no steps and no goto, so the phase goes up by one and the answer is the menu of
  // the next point.
  ASSERT_TRUE(std::holds_alternative<Menu>(outcome));
  EXPECT_EQ(std::get<Menu>(outcome).text, "\n## Confirm\n\n1. Yes\n2. Back\n");
  EXPECT_EQ(state.current_phase, 1u);
  EXPECT_EQ(state.variables.at("SELECTED_LABEL"), "Careful");

  // goto jumps back to the point of that id; title and labels expanded.
  outcome = goto_stopping_point(state, "2");
  ASSERT_TRUE(std::holds_alternative<Menu>(outcome));
  EXPECT_EQ(state.current_phase, 0u);
  // The chosen label is stored before the menu is built, so the new menu already reads "Quick
  // Back" where the stored label has its placeholder.
  EXPECT_EQ(std::get<Menu>(outcome).text, "\n## Pick for ship it\n\n1. Quick Back\n2. Careful\n");
  // The stored text keeps its placeholder, so a later visit can be filled in with the label chosen
  // by then.
  EXPECT_EQ(state.stopping_points[0].options.at("1").label, "Quick {{SELECTED_LABEL}}");

  // No option matches: nothing changes.
  const auto before = state;
  EXPECT_TRUE(std::holds_alternative<NotFound>(goto_stopping_point(state, "7")));
  // Covers the whole state, so a failed choice must leave SELECTED_LABEL and the other variables
  // alone too, not just the phase.
  EXPECT_EQ(state, before);

  // By label, case-insensitively.
  outcome = goto_stopping_point(state, "CAREF");
  // Part of a label is enough: "CAREF" is no key of the first point but matches "Careful".
  ASSERT_TRUE(std::holds_alternative<Menu>(outcome));
  EXPECT_EQ(state.current_phase, 1u);

  // No steps, no goto, at the last point: finished past the end.
  state.current_phase = 2;
  EXPECT_TRUE(std::holds_alternative<Finished>(goto_stopping_point(state, "1")));
  // Three equals the number of points, the position that stands for finished; choosing again from
  // there gives Finished once more.
  EXPECT_EQ(state.current_phase, 3u);
  EXPECT_TRUE(std::holds_alternative<Finished>(goto_stopping_point(state, "1")));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The phase in the log is the index before the move, counted from 0. The goto line shows both
  // numbers: id 1 is found at phase 0.
  EXPECT_NE(err.find("[Workflow] phase 0 option 2: Careful\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Workflow] goto: jumping to stopping point id=1 (phase 0)\n"), std::string::npos);
}

TEST(WorkflowMoves, StepsAreHandedBackAndUnknownGotoAdvances) {
  auto state = three_points();
  // Gives the first option a step, a variable and a goto to id 42, which none of the three points
  // has.
  state.stopping_points[0].options["1"] =
      option("Run", {json::parse(R"({"server":"s","tool":"t"})")}, 42, {{"MODE", "fast"}});
  ::testing::internal::CaptureStderr();
  const auto outcome = goto_stopping_point(state, "1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<RunSteps>(outcome));
  // With no point of id 42 the next phase is the current one plus one, 0 + 1, as if there were no
  // goto.
  EXPECT_EQ(std::get<RunSteps>(outcome).next_phase, 1u);
  EXPECT_EQ(std::get<RunSteps>(outcome).option.steps.size(), 1u);
  EXPECT_EQ(state.current_phase, 0u);  // the caller moves it after the run
  // The option's vars join the state before the steps run, although the phase has not moved yet.
  EXPECT_EQ(state.variables.at("MODE"), "fast");
  EXPECT_NE(err.find("[Workflow] goto: target id=42 not found, advancing sequentially"), std::string::npos);
}

TEST(WorkflowResults, RenderedAsMarkdown) {
  // The three results take the different paths: texts joined with the image between them skipped,
  // content without a text, and a failed call without content. The last two fall back to the
  // indented JSON of the whole result.
  const std::vector<StepResult> results = {
      {"s", "two_texts", json::parse(R"({"content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]})"), 12},
      {"s", "image", json::parse(R"({"content":[{"type":"image","data":"x"}]})"), 0},
      {"t", "failed", json::parse(R"({"error":"boom"})"), 3},
  };
  // In the JSON fallback "data" comes before "type", although the input has them the other way
  // round, because a plain json object keeps its keys sorted.
  EXPECT_EQ(render_step_result(results),
            "### s::two_texts (12ms)\na\nb\n\n"
            "### s::image (0ms)\n{\n  \"content\": [\n    {\n      \"data\": \"x\",\n      \"type\": \"image\"\n    }\n  ]\n}\n\n"
            "### t::failed (3ms)\n{\n  \"error\": \"boom\"\n}\n\n");
  EXPECT_EQ(render_step_result(std::vector<StepResult>{}), "");
}

TEST(ContentTextItems, KeepsOnlyTextItemsWithTextStrings) {
  const auto content = nlohmann::json::parse(R"([
    {"type": "text", "text": "one"},
    {"type": "image", "text": "not me"},
    {"type": "text", "text": 5},
    {"type": "text"},
    "loose string",
    {"text": "no type"},
    {"type": "text", "text": "two"}
  ])");
  // The returned views point into the strings of content, so the JSON value must outlive them; it
  // is a named variable here for that reason. An item counts only as an object whose type is
  // "text" and whose text is a string, so the number 5 is skipped and not converted.
  EXPECT_EQ(content_texts(content), (std::vector<std::string_view>{"one", "two"}));
  // The function takes the content array itself, and a value that is not an array gives an empty
  // list rather than an error.
  EXPECT_TRUE(content_texts(nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace orv::workflow
