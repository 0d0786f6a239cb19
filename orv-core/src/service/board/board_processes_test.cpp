// Several processes on one board.db at once: claims, runs and links stay
// consistent across connections (each child is a store of its own).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board_database.h"
#include "process/spawn.h"
#include "support/board_store.h"
#include "support/temp_dir.h"

namespace orv::board {
namespace {

using namespace std::chrono_literals;

// One bound for the whole test, counted from its start and not per child.
constexpr auto kBound = 30s;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(orv::testing::read_file(file));
  // An empty file gives no lines, and a last line without a newline still counts.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Children started together on one board.db; each waits for the go file.
class Children {
 public:
  explicit Children(const std::filesystem::path& dir) : dir_(dir), go_(dir / "go") {}

  // Starts `orv_board_child <mode> <args...> <go> <out>`; returns the index
  // of the child, whose output is outputs(index).
  std::size_t start(const std::vector<std::string>& args) {
    // Taken before the push, so it is the position the new child will have, and it also picks the
    // name of its output file.
    const std::size_t index = children_.size();
    process::SpawnOptions options;
    options.argv = {ORV_BOARD_CHILD_BIN};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.argv.push_back(go_.string());
    options.argv.push_back(out(index).string());
    options.die_with_parent = true;
    auto child = process::spawn(options);
    EXPECT_TRUE(child) << child.error().chain();
    if (child) children_.push_back(std::move(*child));
    return index;
  }

  // Lets every child go, then waits for all until `deadline`; a child still
  // running then is killed and fails the test.
  void run_until(std::chrono::steady_clock::time_point deadline) {
    // The children are spawned before this file exists, so the time it takes to start them does
    // not stagger their work. The temporary stream closes at the end of the statement, which puts
    // the text in the file before the waiting begins.
    std::ofstream(go_) << "go\n";
    // Waiting for one child after the other is enough, since the deadline is a fixed moment shared
    // by them all.
    for (std::size_t i = 0; i < children_.size(); ++i) {
      auto& child = children_[i];
      for (;;) {
        // An empty inner value means the child is still running; an error of the wait itself is a
        // separate failure.
        auto status = child.try_wait();
        ASSERT_TRUE(status) << status.error().chain();
        if (*status) {
          EXPECT_TRUE(status->value().success()) << "child " << i << " exit " << status->value().code;
          break;
        }
        // Checked after try_wait, so a child that has ended by then is judged by its exit code,
        // even past the deadline.
        if (std::chrono::steady_clock::now() > deadline) {
          (void)child.kill();
          (void)child.wait();
          ADD_FAILURE() << "child " << i << " still running at the time bound";
          break;
        }
        std::this_thread::sleep_for(5ms);
      }
    }
  }

  // Reads the file anew on each call, so it is complete once run_until has seen the child end.
  std::vector<std::string> outputs(std::size_t index) const { return lines_of(out(index)); }

 private:
  std::filesystem::path out(std::size_t index) const { return dir_ / ("out" + std::to_string(index)); }

  std::filesystem::path dir_;
  std::filesystem::path go_;
  std::vector<process::Child> children_;
};

TEST(BoardProcesses, EightProcessesShareTheBoardWithoutDoubleClaims) {
  const auto started = std::chrono::steady_clock::now();
  orv::testing::BoardStore board;
  // The ids are hexadecimal: i = 200 gives t_000000c8. The titles 'task 1' to 'task 200' let the
  // checks below select these rows with LIKE 'task %', which leaves out 'attempts', 'a' and 'b'.
  board.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)\n"
      "INSERT INTO tasks (id, title, status) SELECT printf('t_%08x', i), 'task ' || i, 'ready' FROM n;\n"
      "INSERT INTO tasks (id, title, status) VALUES ('t_attempts', 'attempts', 'todo');\n"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4)\n"
      "INSERT INTO tasks (id, title, status)\n"
      "SELECT 't_a' || i, 'a', 'todo' FROM n UNION ALL SELECT 't_b' || i, 'b', 'todo' FROM n;");

  Children children(board.dir());
  const std::string path = board.path().string();
  std::vector<std::size_t> workers;
  for (int w = 0; w < 8; ++w) workers.push_back(children.start({"work", path, "worker-" + std::to_string(w)}));
  std::vector<std::size_t> attempts;
  // Eight children with an argument of 5 each on the same task account for the forty runs expected
  // below.
  for (int w = 0; w < 8; ++w) attempts.push_back(children.start({"attempts", path, "t_attempts", "5"}));
  // The two link children get the same four pairs in opposite directions, so add_link's cycle
  // check is raced against itself.
  const auto forward = children.start({"link", path, "t_a1,t_b1", "t_a2,t_b2", "t_a3,t_b3", "t_a4,t_b4"});
  const auto backward = children.start({"link", path, "t_b1,t_a1", "t_b2,t_a2", "t_b3,t_a3", "t_b4,t_a4"});
  children.run_until(started + kBound);

  // Every ready task was claimed by exactly one worker, with one run.
  std::map<std::string, int> claims;
  std::size_t winners = 0;
  for (auto w : workers) {
    if (!children.outputs(w).empty()) ++winners;
    for (const auto& line : children.outputs(w)) {
      std::istringstream words(line);
      std::string word, task, run;
      words >> word >> task >> run;
      ASSERT_EQ(word, "claimed") << line;
      ++claims[task];
    }
  }
  EXPECT_EQ(claims.size(), 200u);
  // If one worker had taken all the tasks, the check for double claims would have had no
  // competition to test.
  EXPECT_GT(winners, 1u) << "the workers did not overlap";
  for (const auto& [task, count] : claims) EXPECT_EQ(count, 1) << task;
  EXPECT_EQ(board.one("SELECT count(*) FROM tasks WHERE title LIKE 'task %' AND status = 'done'"), "200");
  // Selects the offending ids and not a count, so a failure shows which tasks have no completed
  // run or several.
  EXPECT_EQ(board.texts("SELECT t.id FROM tasks t WHERE t.title LIKE 'task %' AND "
                        "(SELECT count(*) FROM task_runs r WHERE r.task_id = t.id AND r.outcome = 'completed') != 1"),
            std::vector<std::string>{});
  EXPECT_EQ(board.one("SELECT count(*) FROM tasks WHERE title LIKE 'task %' "
                      "AND (claim_lock IS NOT NULL OR current_run_id IS NOT NULL)"),
            "0");

  // Forty runs of one task, numbered 1 to 40 with no number twice.
  std::size_t started_runs = 0;
  // A child's output has one line per run it started.
  for (auto a : attempts) started_runs += children.outputs(a).size();
  EXPECT_EQ(started_runs, 40u);
  // Forty distinct whole numbers with minimum 1 and maximum 40 leave no room for a gap.
  EXPECT_EQ(board.one("SELECT count(DISTINCT attempt_no) || ' ' || min(attempt_no) || ' ' || max(attempt_no) "
                      "FROM task_runs WHERE task_id = 't_attempts'"),
            "40 1 40");

  // Each pair linked both ways at once ends with one link and one refusal.
  std::vector<std::string> both = children.outputs(forward);
  for (const auto& line : children.outputs(backward)) both.push_back(line);
  for (int i = 1; i <= 4; ++i) {
    const std::string a = "t_a" + std::to_string(i), b = "t_b" + std::to_string(i);
    int linked = 0, refused = 0;
    for (const auto& line : both) {
      if (line == "linked " + a + " " + b || line == "linked " + b + " " + a) ++linked;
      // The prefix includes the reason: a refusal for something other than a cycle, such as a busy
      // database, does not count.
      if (line.starts_with("refused " + a + " " + b + ": cycle: ") ||
          line.starts_with("refused " + b + " " + a + ": cycle: "))
        ++refused;
    }
    EXPECT_EQ(linked, 1) << a;
    EXPECT_EQ(refused, 1) << a;
    // Both IN lists hold both ids, so the query finds the link whichever way it points.
    EXPECT_EQ(board.one("SELECT count(*) FROM task_links WHERE parent_id IN ('" + a + "', '" + b +
                        "') AND child_id IN ('" + a + "', '" + b + "')"),
              "1");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
}

}  // namespace
}  // namespace orv::board
