// What every `board` verb shares, walked over the verbs as the command tree
// declares them: without board.db each verb ends with the one "not found"
// line and touches no file, and the --json output of each verb that has the
// switch is one JSON document, two-space indented, with one line break.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/parser/command.h"
#include "support/board_project.h"
#include "support/cli_tree.h"
#include "support/orv_binary.h"
#include "support/fresh_projects.h"
#include "support/orv_spawn.h"
#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using cli::Arg;
using cli::Command;
using Words = std::vector<std::string>;

// The verbs that come with the dispatcher (they answer "not available"),
// and migrate, which makes the file.
// The verbs that look at something else before board.db: migrate makes it,
// plan reads its source first.
const std::set<std::string> kNotOpening = {"migrate", "plan"};

struct Leaf {
  std::string path;  // below `board`: "budget set"
  Words words;       // the words after `board` that parse
  bool json = false;
};

// A value that parses and passes the checks a verb makes before it opens
// the store.
std::string plain_value(const Arg& a) {
  if (a.id() == "target") return "inapp:principal:me";
  return a.type() == cli::ValueType::Text || a.type() == cli::ValueType::Path ? "x" : "1";
}

void collect(const Command& c, const std::string& path, Words words, std::vector<Leaf>& out) {
  for (const Arg& a : c.args())
    if (a.is_positional() && a.is_required()) words.push_back(plain_value(a));
  for (const Arg& a : c.args())
    if (!a.is_positional() && a.is_required())
      words.insert(words.end(), {a.long_flag(), plain_value(a)});
  if (!c.has_subcommands()) {
    bool json = false;
    for (const Arg& a : c.args()) json = json || a.long_flag() == "--json";
    out.push_back({path, words, json});
    return;
  }
  for (const Command& sub : c.subcommands()) {
    Words next = words;
    next.emplace_back(sub.name());
    collect(sub, path.empty() ? std::string(sub.name()) : path + " " + std::string(sub.name()),
            next, out);
  }
}

// Every leaf below `board`, in declared order.
std::vector<Leaf> board_leaves() {
  std::vector<Leaf> out;
  for (const Command& c : cli::testing::tree().subcommands())
    if (c.name() == "board")
      for (const Command& verb : c.subcommands())
        collect(verb, std::string(verb.name()), Words{std::string(verb.name())}, out);
  return out;
}

bool first_word_in(const std::string& path, const std::set<std::string>& words) {
  return words.contains(path.substr(0, path.find(' ')));
}

// Runs each line of words (after `board`) in a fresh project folder of its
// own, up to 16 at a time; `moved` points ORV_BOARD_DB at a file below
// "moved/" in the folder.
std::vector<FreshRun> run_each(const std::vector<Words>& lines, bool moved, std::vector<fs::path>& board_paths) {
  std::vector<Words> full;
  for (Words args : lines) {
    args.insert(args.begin(), "board");
    full.push_back(std::move(args));
  }
  board_paths.assign(lines.size(), {});
  return run_in_fresh_projects(full, [&](std::size_t i, const fs::path& dir, RunOptions& options) {
    board_paths[i] = moved ? dir / "moved" / "tasks.db" : dir / "board.db";
    if (moved) options.env.emplace_back("ORV_BOARD_DB", board_paths[i].string());
  });
}

TEST(BoardFrame, WithoutTheBoardFileEveryVerbRefusesAndTouchesNothing) {
  std::vector<std::string> paths;
  // `board plan` without a source first (refused before board.db is looked
  // for): what the start-up itself leaves in a fresh project, its log.
  std::vector<Words> lines = {{"plan"}};
  for (const Leaf& leaf : board_leaves()) {
    if (first_word_in(leaf.path, kNotOpening)) continue;
    paths.push_back(leaf.path);
    lines.push_back(leaf.words);
  }
  // The set walked is the whole set built: a verb that leaves the excluded
  // list joins here by itself.
  ASSERT_GE(paths.size(), 25u);
  // Once in the project's own place and once where ORV_BOARD_DB points.
  for (const bool moved : {false, true}) {
    std::vector<fs::path> boards;
    const std::vector<FreshRun> runs = run_each(lines, moved, boards);
    const std::vector<std::string>& start_up = runs[0].listing;
    EXPECT_EQ(runs[0].result.code, 1) << runs[0].result.err;
    // The start-up opens no database for the board: no board, core or memory file.
    for (const auto& f : start_up) {
      EXPECT_EQ(f.find("board"), std::string::npos) << f;
      EXPECT_EQ(f.find(".db"), std::string::npos) << f;
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
      const std::string& verb = paths[i - 1];
      const RunResult& r = runs[i].result;
      EXPECT_EQ(r.code, 1) << verb;
      EXPECT_EQ(r.err, "Error: board.db not found at " + boards[i].string() +
                           "; run `./do board migrate --init` first\n")
          << verb;
      EXPECT_EQ(r.out, "") << verb;
      // No board file, no memory file, nothing beyond the start-up's own.
      EXPECT_EQ(runs[i].listing, start_up) << verb;
    }
  }
}

TEST(BoardFrame, UnknownTaskIdFailsAndWritesNothing) {
  // The verbs that read the task first name it; those that write first end
  // with the store's foreign-key refusal.
  struct Case {
    Words words;
    bool read_first;
  };
  const std::vector<Case> cases = {
      {{"show", "t_00000000"}, true},
      {{"block", "t_00000000", "stuck"}, true},
      {{"archive", "t_00000000"}, true},
      {{"complete", "t_00000000"}, true},
      {{"assign", "t_00000000", "ann"}, false},
      {{"link", "t_00000000", "t_00000001"}, false},
      {{"unlink", "t_00000000", "t_00000001"}, false},
      {{"comment", "t_00000000", "hello"}, false},
      {{"unblock", "t_00000000"}, false},
      {{"heartbeat", "t_00000000", "--note", "alive"}, false},
  };
  BoardProject p;
  for (const Case& c : cases) {
    RunResult r = p.board(c.words);
    const std::string line = cli::testing::joined(c.words);
    EXPECT_EQ(r.code, 1) << line;
    EXPECT_EQ(r.out, "") << line;
    if (c.read_first) {
      EXPECT_EQ(r.err, "Error: task not found: t_00000000\n") << line;
    } else {
      EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.find("FOREIGN KEY constraint failed") != std::string::npos)
          << line << ": " << r.err;
    }
  }
  EXPECT_EQ(p.one("SELECT (SELECT count(*) FROM tasks) + (SELECT count(*) FROM task_events) + "
                  "(SELECT count(*) FROM task_comments) + (SELECT count(*) FROM task_links) + "
                  "(SELECT count(*) FROM task_runs)"),
            "0");
}

// The words after `board` that give each JSON-capable verb something real to
// print, over the fixture of JsonOutput. <task>, <other> and <template> stand
// for its ids.
const std::map<std::string, Words>& json_lines() {
  static const std::map<std::string, Words> lines = {
      {"migrate", {"migrate", "--status", "--json"}},
      {"create", {"create", "Fresh", "--json"}},
      {"list", {"list", "--json"}},
      {"show", {"show", "<task>", "--json"}},
      {"complete", {"complete", "<other>", "--json"}},
      {"runs", {"runs", "<task>", "--json"}},
      {"search", {"search", "docs", "--json"}},
      {"notify-list", {"notify-list", "--json"}},
      {"budget report", {"budget", "report", "<task>", "--json"}},
      {"pending", {"pending", "--json"}},
      {"templates list", {"templates", "list", "--json"}},
      {"templates show", {"templates", "show", "<template>", "--json"}},
      {"templates create",
       {"templates", "create", "review-flow", "--stages", R"([{"key":"draft"},{"key":"review"}])",
        "--json"}},
      {"ask", {"ask", "how many tasks are there", "--json"}},
      {"dispatch", {"dispatch", "--dry-run", "--json"}},
      {"notifier", {"notifier", "--json"}},
      {"assignees", {"assignees", "--json"}},
      {"context", {"context", "<task>", "--json"}},
  };
  return lines;
}

TEST(BoardFrame, JsonOutputOfEveryVerbIsOneIndentedDocument) {
  BoardProject p;
  RunResult made = p.board({"create", "Write docs", "--body", "the docs", "--assignee", "ann"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string task = made.out.substr(0, made.out.find(' '));
  RunResult other = p.board({"create", "Ship it"});
  ASSERT_EQ(other.code, 0) << other.err;
  const std::string other_id = other.out.substr(0, other.out.find(' '));
  p.exec(
      "INSERT INTO board_templates (id, name, stages_json) VALUES ('tmpl_00000001', 'flow', "
      "'[{\"key\":\"a\"}]');"
      "INSERT INTO board_notify_subs (task_id, delivery_target) VALUES ('" +
      task +
      "', 'inapp:me');"
      "INSERT INTO task_runs (id, task_id, attempt_no, outcome, ended_at) VALUES ('r_00000001', '" +
      task +
      "', 1, 'crashed', CURRENT_TIMESTAMP);"
      "UPDATE tasks SET requires_approval_on = '[\"running→done\"]' WHERE id = '" +
      task + "';");
  RunResult pending = p.board({"create", "Waiting", "--status", "pending_approval"});
  ASSERT_EQ(pending.code, 0) << pending.err;

  std::size_t checked = 0;
  for (const Leaf& leaf : board_leaves()) {
    if (!leaf.json) continue;
    if (first_word_in(leaf.path, kNotOpening) && leaf.path != "migrate") continue;
    auto line = json_lines().find(leaf.path);
    if (line == json_lines().end()) {
      ADD_FAILURE() << "no --json line for board " << leaf.path;
      continue;
    }
    Words args = line->second;
    for (auto& w : args) {
      if (w == "<task>") w = task;
      if (w == "<other>") w = other_id;
      if (w == "<template>") w = "tmpl_00000001";
    }
    args.insert(args.begin(), "board");
    RunResult r = run_orv(args, in_project(p.dir()));
    ++checked;
    ASSERT_EQ(r.code, 0) << leaf.path << ": " << r.err;
    ASSERT_TRUE(r.out.ends_with("\n") && !r.out.ends_with("\n\n")) << leaf.path << ":\n" << r.out;
    const auto doc = nlohmann::ordered_json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << leaf.path << ":\n" << r.out;
    EXPECT_TRUE(doc.is_object() || doc.is_array()) << leaf.path;
    EXPECT_EQ(doc.dump(2) + "\n", r.out) << leaf.path;
  }
  // Every line of the table names a verb of the tree.
  for (const auto& [path, words] : json_lines()) {
    bool found = false;
    for (const Leaf& leaf : board_leaves()) found = found || (leaf.path == path && leaf.json);
    EXPECT_TRUE(found) << path;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace orv::testing
