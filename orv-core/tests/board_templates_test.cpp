// `orv-core board templates create|list|show|archive` through the built
// binary on a real board.db: the lines and documents each prints, the stage
// list stored verbatim and shown sorted, archived templates, and the
// refusals of each subcommand.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/board_project.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

using Args = std::vector<std::string>;

// The first stage has `key` before `assignee_default`, which is not alphabetical. This makes it
// possible to tell the text stored as given from the sorted form that show prints.
constexpr const char* kStages = R"([{"key":"draft","assignee_default":"writer"},{"key":"build"}])";

// Each test gets a fixture, and with it a project, of its own, so the counts and the unique names
// of one test do not reach another.
class BoardTemplates : public ::testing::Test {
 protected:
  // Creates a template and returns its id, read from the printed line.
  std::string create(const Args& extra) {
    Args args{"templates", "create"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = p_.board(args);
    EXPECT_EQ(r.code, 0) << r.err;
    std::smatch m;
    // The whole output must be this one line, since `.` does not match a newline. The groups are
    // the id, the name and the version, of which only the id is used. Being static, the pattern is
    // compiled once.
    static const std::regex line(R"(created template (tmpl_[0-9a-f]{8}) \(([^)]*)\) v(.*)\n)");
    if (!std::regex_match(r.out, m, line)) {
      // Records the failure and goes on, because a fatal assertion cannot be used in a function
      // that returns a value. The empty id then makes the caller's own checks fail too.
      ADD_FAILURE() << r.out;
      return "";
    }
    return m[1];
  }
  std::string count() const { return p_.one("SELECT count(*) FROM board_templates"); }

  BoardProject p_;
};

TEST_F(BoardTemplates, CreateListAndShow) {
  auto r = p_.board({"templates", "list"});
  EXPECT_EQ(r.out, "(no templates)\n");
  r = p_.board({"templates", "list", "--json"});
  EXPECT_EQ(r.out, "[]\n");

  const std::string id = create({"flow", "--stages", kStages, "--description", "Two steps"});
  // The stage list is stored byte for byte as given, and a template created without `--version`
  // gets 1.0.0.
  EXPECT_EQ(p_.one("SELECT stages_json || ' ' || version FROM board_templates WHERE id = '" + id + "'"),
            std::string(kStages) + " 1.0.0");

  const std::string stages_file = (p_.dir() / "stages.json").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command below reads it.
  std::ofstream(stages_file) << "[{\"key\":\"only\"}]\n";
  r = p_.board({"templates", "create", "alpha", "--from", stages_file, "--version", "2.1", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(doc["name"], "alpha");
  EXPECT_EQ(doc["version"], "2.1");
  // The newline at the end of the file is kept: text read through `--from` is stored without
  // trimming.
  EXPECT_EQ(doc["stages_json"], "[{\"key\":\"only\"}]\n");
  EXPECT_TRUE(doc["archived_at"].is_null());
  const std::string alpha = doc["id"];

  r = p_.board({"templates", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The description takes a second, indented line, which is left out for alpha because it has
  // none.
  EXPECT_EQ(r.out, alpha + "  alpha v2.1  (1 stages)\n" + id + "  flow v1.0.0  (2 stages)\n    Two steps\n");

  // show lays the stored list out again: keys are sorted within each stage, so `assignee_default`
  // comes before `key`, while the stages keep their order.
  const std::string shown = id + "  flow v1.0.0\n"
                                 "description: Two steps\n"
                                 "stages_json:\n"
                                 "  [\n"
                                 "    {\n"
                                 "      \"assignee_default\": \"writer\",\n"
                                 "      \"key\": \"draft\"\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"key\": \"build\"\n"
                                 "    }\n"
                                 "  ]\n";
  // An id and a name lead to the same template and the same output.
  for (const std::string& key : {id, std::string("flow")}) {
    r = p_.board({"templates", "show", key});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, shown) << key;
  }
  r = p_.board({"templates", "show", "alpha", "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out)["id"], alpha);
  EXPECT_TRUE(r.out.ends_with("}\n") && !r.out.ends_with("\n\n")) << r.out;
}

TEST_F(BoardTemplates, CreateRefusals) {
  const std::string missing = (p_.dir() / "missing.json").string();
  const std::string latin1 = (p_.dir() / "latin1.json").string();
  // The byte E9 begins a longer sequence in UTF-8, but a quote follows it, so the file cannot be
  // read as UTF-8 text.
  std::ofstream(latin1) << "[{\"key\":\"caf\xe9\"}]";
  struct Case {
    Args args;
    std::string err;  // the whole line, or its start when it ends in "…"
  };
  // The stage list has to be an array with at least one entry; an empty array and an object get
  // the same message. Text that does not parse has a message of its own, of which only the start
  // is compared.
  const Case cases[] = {
      {{"t1"}, "Error: provide --stages '<json>' or --from <path>\n"},
      // Refused before the file is read: the missing file is not mentioned.
      {{"t1", "--stages", kStages, "--from", missing}, "Error: pass either --stages or --from, not both\n"},
      {{"t1", "--from", missing}, "Error: read --from " + missing + ": No such file or directory\n"},
      {{"t1", "--from", latin1}, "Error: read --from " + latin1 + ": the file is not valid UTF-8 text\n"},
      {{"t1", "--stages", "[]"}, "Error: stages_json must be a non-empty array\n"},
      {{"t1", "--stages", "{\"key\":\"a\"}"}, "Error: stages_json must be a non-empty array\n"},
      {{"t1", "--stages", "[{"}, "Error: stages_json is not valid JSON: …"},
  };
  // Every refusal has to exit with 1, print nothing on stdout and leave the table empty.
  for (const auto& c : cases) {
    Args args{"templates", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = p_.board(args);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.out, "");
    // "…" takes three bytes in UTF-8, so removing three leaves exactly the fixed start of the
    // message.
    if (c.err.ends_with("…")) EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 3))) << r.err;
    else EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(count(), "0") << c.err;
  }
  // Names are unique in the table itself, and the database's message for a duplicate reaches the
  // user. The first template is not affected.
  create({"flow", "--stages", kStages});
  auto r = p_.board({"templates", "create", "flow", "--stages", "[{\"key\":\"x\"}]"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("UNIQUE constraint failed: board_templates.name"), std::string::npos) << r.err;
  EXPECT_EQ(count(), "1");
}

TEST_F(BoardTemplates, ArchivedTemplatesAreHiddenFromListsAndNames) {
  const std::string id = create({"flow", "--stages", kStages});
  auto r = p_.board({"templates", "archive", id});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "archived " + id + "\n");

  // Archiving is not repeatable: the second attempt gets the same refusal as an id that never
  // existed.
  r = p_.board({"templates", "archive", id});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: template '" + id + "' not found or already archived\n");
  r = p_.board({"templates", "archive", "tmpl_nope"});
  EXPECT_EQ(r.err, "Error: template 'tmpl_nope' not found or already archived\n");

  EXPECT_EQ(p_.board({"templates", "list"}).out, "(no templates)\n");
  EXPECT_EQ(p_.board({"templates", "list", "--archived"}).out, id + "  flow v1.0.0  (2 stages) [archived]\n");
  r = p_.board({"templates", "list", "--archived", "--json"});
  EXPECT_EQ(nlohmann::ordered_json::parse(r.out).size(), 1u);

  // An archived template can no longer be reached by its name, but its id still finds it.
  r = p_.board({"templates", "show", "flow"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: template 'flow' not found\n");
  r = p_.board({"templates", "show", id, "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  auto doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_TRUE(doc["archived_at"].is_string()) << r.out;
  EXPECT_TRUE(doc["archived_at"].get<std::string>().ends_with("Z")) << r.out;
}

TEST_F(BoardTemplates, AStoredListThatIsNotJsonIsCountedZeroAndShownRaw) {
  // The row is inserted directly because create refuses a list that is not valid JSON. The text
  // mixes line endings: CR LF after the first line and LF alone after the second.
  p_.exec("INSERT INTO board_templates (id, name, stages_json) "
          "VALUES ('tmpl_0000abcd', 'raw', 'not json' || char(13, 10) || 'second' || char(10))");
  auto r = p_.board({"templates", "list"});
  EXPECT_EQ(r.out, "tmpl_0000abcd  raw v1.0.0  (0 stages)\n");
  r = p_.board({"templates", "show", "raw"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The raw text is printed line by line with the usual indent. The CR is dropped, and the final
  // newline adds no empty line.
  EXPECT_EQ(r.out, "tmpl_0000abcd  raw v1.0.0\nstages_json:\n  not json\n  second\n");
}

}  // namespace
}  // namespace orv::testing
