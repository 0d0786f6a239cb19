// A bounded fault run of the board's autonomous half: two dispatch loops and
// a notifier loop over 100 tasks for 30 seconds, the Claude stand-in
// finishing, crashing, leaving without closing or hanging at random. A
// watcher samples the live workers meanwhile. Afterwards: no task ever had
// two workers at once, no running task is left without a claim and a
// worker, no event reached the webhook twice, and a planted unrelated
// process was never signalled.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/board_project.h"
#include "support/claude_standin.h"
#include "support/orv_binary.h"
#include "support/live_process.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The live (not zombie) stand-in workers of the board file `board_db`,
// found through /proc: session id -> task id. A worker leads its own
// session; a child it forks (to run a verb) shares it, so one session is
// one worker.
std::map<long long, std::string> live_workers(const std::string& board_db) {
  std::map<long long, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm = read_file(entry.path() / "comm");
    if (comm != "claude\n") continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, pgrp = 0, session = 0;
    if (!(fields >> state >> ppid >> pgrp >> session)) continue;
    const std::string environ = read_file(entry.path() / "environ");
    std::string task;
    bool ours = false;
    std::size_t at = 0;
    while (at < environ.size()) {
      std::size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      const std::string_view var(environ.data() + at, end - at);
      if (var.starts_with("ORV_BOARD_TASK=")) task = std::string(var.substr(15));
      if (var == "ORV_BOARD_DB=" + board_db) ours = true;
      at = end + 1;
    }
    if (ours && !task.empty()) out[session] = task;
  }
  return out;
}

// A `sleep` that nothing of the board started and that outlives the run:
// its pid is planted on tasks, and it must never be signalled.
class Stranger {
 public:
  Stranger() : pid_(::fork()) {
    if (pid_ == 0) {
      ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Stranger() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool alive() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

 private:
  pid_t pid_;
};

// A webhook on loopback that answers 200 and records each delivered event.
class Webhook {
 public:
  Webhook() {
    server_.Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      auto body = json::parse(req.body, nullptr, false);
      std::lock_guard lock(mu_);
      bodies_.push_back(body.is_discarded() ? json(req.body) : body);
      res.status = 200;
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Webhook() {
    server_.stop();
    thread_.join();
  }
  std::string target() const { return "webhook:http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  std::vector<json> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<json> bodies_;
};

TEST(BoardFault, TwoDispatchersAndANotifierUnderRandomWorkerFaults) {
  BoardProject project;
  ClaudeStandin claude;
  Webhook hook;
  Stranger stranger;
  project.add_core_file();
  claude.set_core(orv_core_binary());
  const std::string board_db = project.board_path().string();

  auto hang_for = [](int ms) { return json{{"hang", false}, {"sleep_ms", ms}, {"result_text", "slow"}}; };
  json choices = json::array();
  auto choice = [&](json action, int weight) {
    action["weight"] = weight;
    choices.push_back(std::move(action));
  };
  choice(claude::complete("fault run"), 6);
  choice(claude::crash(), 2);
  choice(claude::exit_without_result(0), 1);
  choice(claude::finish("left without closing"), 1);
  choice(hang_for(300), 1);
  choice(claude::hang(false), 2);
  choice(claude::hang(true), 1);
  claude.plan({{"random", {{"seed", 81}, {"choices", choices}}}});

  // 100 ready tasks, each with a short runtime limit so hung workers are
  // stopped within the run, each subscribed to the webhook.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 100; ++i) {
    const std::string id = "t_f" + std::to_string(i);
    sql += "INSERT INTO tasks (id, title, status, max_runtime_seconds) VALUES ('" + id + "', 'Fault " +
           std::to_string(i) + "', 'ready', 2);";
    sql += "INSERT INTO board_notify_subs (task_id, delivery_target) VALUES ('" + id + "', '" + hook.target() + "');";
  }
  // The planted pid, on tasks whose claim lapsed, whose time ran out and
  // whose budget is spent: every step that terminates meets it.
  const std::string pid = std::to_string(stranger.pid());
  for (const char* id : {"t_plant_ttl", "t_plant_time", "t_plant_budget"}) {
    sql += std::string("INSERT INTO tasks (id, title, status, claim_lock, claim_expires_at, worker_pid, "
                       "max_runtime_seconds, budget_usd_cap) VALUES ('") +
           id + "', 'planted', 'running', 'old', datetime('now', '+1 hour'), " + pid + ", 3600, 100);";
  }
  sql += "UPDATE tasks SET claim_expires_at = datetime('now', '-1 minute') WHERE id = 't_plant_ttl';"
         "UPDATE tasks SET max_runtime_seconds = 0 WHERE id = 't_plant_time';"
         "UPDATE tasks SET budget_usd_cap = 0 WHERE id = 't_plant_budget';"
         "COMMIT;";
  project.exec(sql);

  const std::vector<std::pair<std::string, std::optional<std::string>>> spawn_env = {
      {"ORV_BOARD_REAL_SPAWN", "1"},
      {"ORV_BOARD_BACKEND", "claude-cli"},
      {"PATH", claude.path_env().substr(5)},
      {"ORV_BOARD_MAX_CONCURRENT", "6"},
      {"ORV_BOARD_MAX_SPAWNS_PER_DAY", "100000"},
  };

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::atomic<bool> stop{false};
  std::mutex failures_mu;
  std::vector<std::string> failures;
  auto note = [&](std::string what) {
    std::lock_guard lock(failures_mu);
    if (failures.size() < 20) failures.push_back(std::move(what));
  };
  std::atomic<int> ticks{0};
  auto dispatcher = [&] {
    while (Clock::now() < deadline) {
      RunResult r = project.board({"dispatch", "--max", "3"}, RunOptions{.env = spawn_env});
      if (r.code != 0) note("dispatch failed: " + r.err);
      ++ticks;
    }
  };
  auto notifier = [&] {
    while (Clock::now() < deadline) {
      RunResult r = project.board({"notifier"});
      if (r.code != 0) note("notifier failed: " + r.err);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  std::atomic<int> samples{0};
  auto watcher = [&] {
    while (!stop) {
      std::map<std::string, int> per_task;
      for (const auto& [session, task] : live_workers(board_db))
        if (++per_task[task] == 2) note("two live workers at once for " + task);
      if (!stranger.alive()) note("the planted process died");
      ++samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  std::thread w(watcher);
  std::thread d1(dispatcher), d2(dispatcher), n(notifier);
  d1.join();
  d2.join();
  n.join();
  // The quick workers of the last ticks end; one bookkeeping tick judges
  // them, and one notifier pass delivers what the ticks wrote.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  RunResult settle = project.board({"dispatch"});
  EXPECT_EQ(settle.code, 0) << settle.err;
  RunResult last = project.board({"notifier"});
  EXPECT_EQ(last.code, 0) << last.err;
  stop = true;
  w.join();

  {
    std::lock_guard lock(failures_mu);
    for (const auto& f : failures) ADD_FAILURE() << f;
  }
  EXPECT_GT(ticks.load(), 4);
  EXPECT_GT(samples.load(), 10);
  EXPECT_TRUE(stranger.alive());

  // Every running task holds a claim and a worker that is alive; one whose
  // worker ended since the settling tick is taken back by the next one.
  auto unattended = [&] {
    std::set<std::string> live_tasks;
    for (const auto& [session, task] : live_workers(board_db)) live_tasks.insert(task);
    std::vector<std::string> out;
    for (const auto& row : project.texts("SELECT id || ' ' || coalesce(claim_lock, '-') FROM tasks "
                                         "WHERE status = 'running'")) {
      const std::string id = row.substr(0, row.find(' '));
      EXPECT_NE(row.substr(row.find(' ') + 1), "-") << "running without a claim: " << row;
      if (!live_tasks.contains(id)) out.push_back(id);
    }
    return out;
  };
  if (!unattended().empty()) {
    RunResult again = project.board({"dispatch"});
    EXPECT_EQ(again.code, 0) << again.err;
    for (const auto& id : unattended()) ADD_FAILURE() << "running without a live worker: " << id;
  }
  // No task has two open runs.
  EXPECT_EQ(project.one("SELECT count(*) FROM (SELECT task_id FROM task_runs WHERE ended_at IS NULL "
                        "GROUP BY task_id HAVING count(*) > 1)"),
            "0");
  // The planted tasks were dealt with without touching the process.
  EXPECT_NE(project.one("SELECT status FROM tasks WHERE id = 't_plant_time'"), "running");
  EXPECT_NE(project.one("SELECT status FROM tasks WHERE id = 't_plant_budget'"), "running");
  EXPECT_NE(project.one("SELECT count(*) FROM task_events WHERE task_id = 't_plant_ttl' AND kind = 'reclaimed'"),
            "0");

  // Each event reached the webhook once.
  std::set<long long> seen;
  const auto bodies = hook.bodies();
  for (const auto& b : bodies) {
    const long long id = b.value("event_id", -1LL);
    EXPECT_TRUE(seen.insert(id).second) << "delivered twice: " << b.dump();
  }
  EXPECT_GT(bodies.size(), 0u);
  // The run met every kind of ending it was meant to.
  for (const char* kind : {"completed", "crashed", "protocol_violation", "timed_out"})
    EXPECT_GT(std::stoi(project.one(std::string("SELECT count(*) FROM task_events WHERE kind = '") + kind + "'")), 0)
        << kind;

  // Leave nothing running: the hung workers' groups go (found afresh, so
  // only processes that are still this run's workers are signalled).
  for (const auto& [session, task] : live_workers(board_db)) ::kill(static_cast<pid_t>(-session), SIGKILL);
}

}  // namespace
}  // namespace orv::testing
