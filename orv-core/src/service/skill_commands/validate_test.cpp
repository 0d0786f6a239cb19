// The front-matter and actions.json rules as tables of cases, and the
// command over a real skills folder: counts, the failure list, how NAME
// chooses the files and the errors that end it before the summary.
#include "skill_commands/validate.h"

#include <gtest/gtest.h>

#include <string>

#include "skill_commands/frontmatter.h"
#include "support/temp_dir.h"

namespace orv::skill_commands {
namespace {

namespace fs = std::filesystem;

// Pins the validators down to the exact text they return. Two table tests feed one document per
// row to the rule functions and map nullopt to "PASS", so passing and failing rows share a column.
// The fixture tests write skill folders under a temporary directory, run the command with a string
// as its sink, and compare the returned error and the report. The front-matter helper wraps each
// row in `---` delimiters and marks a text that does not parse with "split: ", which keeps it
// apart from a rule's message.
std::string failure_of(const std::string& front) {
  auto parsed = parse_frontmatter_text("---\n" + front + "---\nbody\n");
  if (!parsed) return "split: " + parsed.error().message();
  return frontmatter_failure(*parsed).value_or("PASS");
}

// The piece may be longer than one byte: 150 times a two-byte letter gives 300 bytes but 150
// characters, which is how the table tells a character count from a byte count.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Most failing rows keep the earlier fields valid so that the rule under test is the first one
// broken. The workflow rows add one required key at a time, and each addition moves the failure on
// to the next key. The `!!str 12` row shows that a tagged number is text, while a list or `~` as
// the name reads as missing.
TEST(ValidateFrontMatter, RulesInOrder) {
  const struct {
    std::string front;
    std::string expected;
  } cases[] = {
      {"name: a\ndescription: d\n", "PASS"},
      {"description: d\n", "missing required field 'name'"},
      {"name: [a]\ndescription: d\n", "missing required field 'name'"},
      {"name: ~\ndescription: d\n", "missing required field 'name'"},
      {"name: !!str 12\ndescription: d\n", "PASS"},
      {"name: \"  \"\ndescription: d\n", "'name' is empty"},
      {"name: a\n", "missing required field 'description'"},
      {"name: a\ndescription: \" \\t \"\n", "'description' is empty"},
      {"name: a\ndescription: " + repeat("x", 200) + "\n", "PASS"},
      {"name: a\ndescription: " + repeat("x", 201) + "\n",
       "'description' exceeds 200 chars (201 chars)"},
      // Two-byte letters count once each.
      {"name: a\ndescription: " + repeat("é", 150) + "\n", "PASS"},
      // The spaces around the text count.
      {"name: a\ndescription: \" " + repeat("x", 200) + " \"\n",
       "'description' exceeds 200 chars (202 chars)"},
      {"name: a\ndescription: d\nkind: subagent\n", "PASS"},
      {"name: a\ndescription: d\nkind: Workflow\n",
       "'kind' must be 'workflow' or 'subagent', got 'Workflow'"},
      {"name: a\ndescription: d\nkind: 3\n", "PASS"},
      {"name: a\ndescription: d\nkind: [workflow]\n", "PASS"},
      {"name: a\ndescription: d\nkind: workflow\n",
       "kind=workflow requires field 'trigger_phrases'"},
      {"name: a\ndescription: d\nkind: workflow\ntrigger_phrases: []\n",
       "kind=workflow requires field 'stopping_points'"},
      {"name: a\ndescription: d\nkind: workflow\ntrigger_phrases: []\nstopping_points: ~\n",
       "kind=workflow requires field 'actions'"},
      {"name: a\ndescription: d\nkind: workflow\ntrigger_phrases: []\nstopping_points: ~\nactions: "
       "1\n",
       "PASS"},
  };
  // The row's input is streamed into the assertion, since all rows share this one line and a
  // failure would otherwise not show which document caused it.
  for (const auto& c : cases) EXPECT_EQ(failure_of(c.front), c.expected) << c.front;
}

// Several rows break two rules at once to fix the order. With options {"2": 5, "1": {}}, key "1"
// is reported although "2" stands first in the text and is wrong too. Once "1" has a label, the
// same document fails on "2".
TEST(ValidateActions, RulesInOrder) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"stopping_points": []})", "PASS"},
      {"[]", "root is not a JSON object"},
      {"{}", "missing or non-array 'stopping_points'"},
      {R"({"stopping_points": {}})", "missing or non-array 'stopping_points'"},
      {R"({"stopping_points": [1]})", "stopping_points[0] is not an object"},
      {R"({"stopping_points": [{"id": 1, "options": {}}, {"options": {}}]})",
       "stopping_points[1] missing required 'id'"},
      {R"({"stopping_points": [{"id": 1}]})", "stopping_points[0] missing required 'options'"},
      {R"({"stopping_points": [{"id": 1, "options": null, "type": "slider"}]})",
       "stopping_points[0] unknown type 'slider' (expected: "
       "menu|text_input|multi_select|confirm|file_upload)"},
      {R"({"stopping_points": [{"id": 1, "options": null, "type": "text_input"}]})", "PASS"},
      {R"({"stopping_points": [{"id": 1, "options": [], "type": 7}]})",
       "stopping_points[0] 'options' must be an object (keyed by '1','2',...), not array or "
       "scalar"},
      {R"({"stopping_points": [{"id": 1, "options": {"2": 5, "1": {}}}]})",
       "stopping_points[0] option '1' missing 'label'"},
      {R"({"stopping_points": [{"id": 1, "options": {"2": 5, "1": {"label": "a"}}}]})",
       "stopping_points[0] option '2' is not an object"},
      {R"({"stopping_points": [{"id": 1, "options": {"1": {"label": "a", "steps": "none"}}}]})",
       "PASS"},
      {R"({"stopping_points": [{"id": 1, "options": {"1": {"label": "a", "steps": [3]}}}]})",
       "stopping_points[0] option '1' step 0 not an object"},
      {R"({"stopping_points": [{"id": 1, "options": {"1": {"label": "a", "steps": [{"server": "s"}]}}}]})",
       "stopping_points[0] option '1' step 0 missing 'tool'"},
      {R"({"stopping_points": [{"id": 1, "options": {"1": {"label": "a", "steps": [{"server": "s", "tool": "t"},
          {"tool": "t"}]}}}]})",
       "stopping_points[0] option '1' step 1 missing 'server'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(actions_failure(c.json).value_or("PASS"), c.expected) << c.json;
  // The trailing comma makes this invalid JSON. It stays out of the table because the parser's own
  // wording follows the prefix, and only the prefix is compared.
  const std::optional<std::string> broken = actions_failure("{\"stopping_points\": [],}");
  // ASSERT leaves the test when the optional is empty, so the dereference on the next line is
  // reached only with a value.
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->starts_with("JSON parse error: ")) << *broken;
}

// GoogleTest builds a new fixture object for each test, so no test sees another's folders. The
// skills root is not created here: a test that writes nothing below it runs against a missing
// directory.
class Validate : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path() / "skills"; }
  // The report is cleared first because tests call this repeatedly with one string; afterwards it
  // holds the last run alone.
  Status run(std::optional<std::string_view> name, bool all, std::string& out) {
    out.clear();
    return validate(root(), name, all, buffer_sink(out));
  }
  orv::testing::TempDir dir_;
};

TEST_F(Validate, AnEmptyRootPassesWithZeroCounts) {
  // The folder has to exist even with nothing in it, since a missing root is an error while an
  // empty one succeeds with zero counts.
  fs::create_directories(root());
  std::string out;
  EXPECT_TRUE(run(std::nullopt, true, out));
  EXPECT_EQ(out,
            "SKILL.md frontmatter:  PASS=0/0  FAIL=0\n"
            "actions.json:          PASS=0/0  FAIL=0\n");
}

TEST_F(Validate, AllListsEveryFailureAndCountsTheSidecarOfABrokenSkill) {
  // The skills are crossed on purpose: `good` has valid front matter and a broken sidecar, `bad`
  // the reverse, and `none` has no sidecar at all. That gives 1 of 3 and 1 of 2 passing, and 2 + 1
  // = 3 failures.
  dir_.write("skills/good/SKILL.md", "---\nname: good\ndescription: fine\n---\n");
  dir_.write("skills/good/actions.json", R"({"stopping_points": [{"id": 1}]})");
  dir_.write("skills/bad/SKILL.md", "---\nname: bad\n---\n");
  dir_.write("skills/bad/actions.json", R"({"stopping_points": []})");
  dir_.write("skills/none/SKILL.md", "no front matter\n");
  std::string out;
  // No skill is called "ignored", so a lookup by name would end in a not-found error; reaching the
  // counts proves that `all` takes precedence.
  const Status s = run("ignored", true, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "3 validation failure(s)");
  const std::string r = root().string();
  // The failures are expected in path order, bad, good, none, although `good` was written first.
  EXPECT_EQ(
      out,
      "SKILL.md frontmatter:  PASS=1/3  FAIL=2\n"
      "actions.json:          PASS=1/2  FAIL=1\n"
      "\nFailures:\n"
      "  " +
          r +
          "/bad/SKILL.md\n    frontmatter: missing required field 'description'\n"
          "  " +
          r +
          "/good/actions.json\n    actions.json: stopping_points[0] missing required 'options'\n"
          "  " +
          r + "/none/SKILL.md\n    frontmatter: missing frontmatter delimiter at start\n");
}

TEST_F(Validate, ANameChoosesAFileOrASkill) {
  // The folder name and the front-matter name differ, so the two runs below prove that either one
  // finds the skill.
  dir_.write("skills/one/SKILL.md", "---\nname: renamed\ndescription: d\n---\n");
  const fs::path loose = dir_.write("elsewhere/notes.md", "---\nname: n\n---\n");
  dir_.write("elsewhere/actions.json", R"({"stopping_points": []})");
  std::string out;
  EXPECT_TRUE(run("renamed", false, out));
  EXPECT_TRUE(run("one", false, out));
  // The first 40 characters are exactly the first summary line with its newline.
  EXPECT_EQ(out.substr(0, 40), "SKILL.md frontmatter:  PASS=1/1  FAIL=0\n");

  // This file lies outside the skills root and is not called SKILL.md, yet an existing path is
  // checked as given, together with the actions.json in its own folder.
  const Status s = run(loose.string(), false, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "1 validation failure(s)");
  EXPECT_TRUE(
      out.starts_with("SKILL.md frontmatter:  PASS=0/1  FAIL=1\n"
                      "actions.json:          PASS=1/1  FAIL=0\n"))
      << out;

  const Status missing = run("ghost", false, out);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "skill 'ghost' not found under " + root().string());
  // A failed choice of files returns before the summary, so the sink has received nothing.
  EXPECT_EQ(out, "");
  const Status neither = run(std::nullopt, false, out);
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().message(), "specify a skill name or pass --all");
}

TEST_F(Validate, AMissingRootFails) {
  std::string out;
  // Passing `all` makes the file choice valid, so the missing root is the only thing that can
  // fail.
  const Status s = run(std::nullopt, true, out);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "skills directory not found: " + root().string());
}

}  // namespace
}  // namespace orv::skill_commands
