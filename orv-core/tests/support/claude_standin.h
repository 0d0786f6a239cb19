// The Claude command-line stand-in (tests/programs/claude_standin.cpp) for
// the tests of the board's workers and one-shot calls: a temporary folder
// holding a `claude` link to the stand-in, its plan.json and the records it
// appends. Put dir() first on PATH (path_env()) or name program() with
// CLAUDE_BIN; the stand-in finds its plan beside the link it was started by,
// so no variable has to reach it (CLAUDE_STANDIN_DIR, when set, names another
// folder). Runs still going when the object ends (hung workers) are killed.
// Needs ORV_CLAUDE_STANDIN_BIN (the e2e and service test binaries have it).
//
//   ClaudeStandin claude;
//   claude.set_core(orv_core_binary());            // the orv-core its verbs run
//   claude.plan({{"worker", json::array({claude::complete("ok"), claude::crash()})}});
//   ... run `board dispatch` with claude.path_env() ...
//   claude.wait_records(1);
//   auto r = claude.records("worker")[0];          // r["args"], r["env"]["ORV_BOARD_TASK"], r["cwd"]
//
// A record (one per run, appended at its start): "run" (index among the runs
// of its mode, from 0), "mode" ("worker", "oneshot" or "other"), "pid",
// "program" (its argv[0]), "args" (the rest), "cwd", "env" (object),
// "stdin" (text), "action" (the plan entry it took). A verb outcome (one per
// `orv-core board` run by a worker): "run", "pid", "task", "args" (from
// "board" on), "exit", "out", "err".
//
// Plan: {"worker": ACTION or [ACTION...], "oneshot": ACTION or [ACTION...],
// "random": {"seed": N, "choices": [ACTION + "weight"...]}, "orv_core": path}.
// A list is taken one entry per run of that mode, its last entry repeating;
// "random" (workers only) picks by seed and run index, so a run is the same
// for the same seed. The builders below make the actions; an action is plain
// JSON, so fields can be added (see the program's head comment):
// worker: "lines", "verbs" ({task}, {run} replaced), "sleep_ms", "hang",
// "ignore_term", "crash", "result" (false: no result record), "result_text",
// "stderr", "exit"; one-shot: "result", "stdout", "stderr", "exit",
// "sleep_ms", "hang", "ignore_term".
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

#ifndef ORV_CLAUDE_STANDIN_BIN
#error "ORV_CLAUDE_STANDIN_BIN names the built Claude stand-in (orv_claude_standin)"
#endif

namespace orv::testing {

namespace claude {

using nlohmann::json;

// Worker actions.
// Writes its stream-json lines and the result record, exits 0; no verb.
inline json finish(const std::string& text = "done") { return json{{"result_text", text}}; }
// Heartbeat, then `board complete` of its task, then the result record.
inline json complete(const std::string& summary = "done by the stand-in") {
  return json{{"verbs", json::array({json::array({"heartbeat", "{task}"}),
                                     json::array({"complete", "{task}", "--summary", summary})})}};
}
// `board complete` twice (the second must be refused), then the result.
inline json complete_twice(const std::string& summary = "done by the stand-in") {
  return json{{"verbs", json::array({json::array({"complete", "{task}", "--summary", summary}),
                                     json::array({"complete", "{task}", "--summary", summary})})}};
}
// `board run-spend <the token's run> --tokens T --usd U`, then the result.
inline json spend(long long tokens, double usd) {
  return json{{"verbs", json::array({json::array({"run-spend", "{run}", "--tokens", std::to_string(tokens), "--usd",
                                                  std::to_string(usd)})})}};
}
// Any board verb, words after "board" ({task} and {run} replaced).
inline json verbs(std::vector<std::vector<std::string>> lists) {
  json all = json::array();
  for (auto& words : lists) all.push_back(words);
  return json{{"verbs", all}};
}
// Ends with `code` and no result record (a protocol violation when 0).
inline json exit_without_result(int code = 0) { return json{{"result", false}, {"exit", code}}; }
// Aborts (SIGABRT) after its first lines, no result record.
inline json crash() { return json{{"crash", "abort"}}; }
// Never ends; with `ignore_term` SIGTERM does not stop it either.
inline json hang(bool ignore_term = false) { return json{{"hang", true}, {"ignore_term", ignore_term}}; }

// One-shot actions.
// Prints the envelope {"type":"result",...,"result": text}, exits 0.
inline json answer(const std::string& text) { return json{{"result", text}}; }
// Prints `out` as it is (a broken or odd envelope), exits 0.
inline json raw(const std::string& out) { return json{{"stdout", out}}; }
// Writes `err` to standard error, exits `code`.
inline json refuse(const std::string& err, int code = 1) { return json{{"stderr", err}, {"exit", code}}; }
// Never answers.
inline json hang_oneshot(bool ignore_term = false) { return json{{"hang", true}, {"ignore_term", ignore_term}}; }

}  // namespace claude

class ClaudeStandin {
 public:
  ClaudeStandin() {
    std::error_code ec;
    std::filesystem::create_symlink(ORV_CLAUDE_STANDIN_BIN, program(), ec);
    if (ec) std::abort();
  }

  // Ends the runs still going (a hung worker the test left behind).
  ~ClaudeStandin() { stop_all(); }
  ClaudeStandin(const ClaudeStandin&) = delete;
  ClaudeStandin& operator=(const ClaudeStandin&) = delete;

  // SIGKILL to every recorded run that is still this stand-in program (its
  // /proc/<pid>/exe is the built stand-in), with its group when it leads one.
  // A pid now used by another program is left alone.
  void stop_all() const {
    std::error_code ec;
    const auto standin = std::filesystem::canonical(ORV_CLAUDE_STANDIN_BIN, ec);
    if (ec) return;
    for (const auto& r : records()) {
      const pid_t pid = r.value("pid", 0);
      if (pid <= 0) continue;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (ec || exe != standin) continue;
      if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  }

  // The folder: claude, plan.json, records.jsonl, verbs.jsonl.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The `claude` link, for CLAUDE_BIN.
  std::filesystem::path program() const { return dir() / "claude"; }
  // "PATH=<dir>:<this process's PATH>", for a child's environment.
  std::string path_env() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + dir().string() + ":" + (path ? path : "/usr/bin:/bin");
  }

  // The orv-core the worker's verbs run, written into every plan that names none.
  void set_core(const std::filesystem::path& core) { core_ = core; }
  // Writes plan.json (the runs already counted keep counting: a list goes on
  // from the entry after the last one taken; reset() starts again).
  void plan(nlohmann::json plan) const {
    if (core_ && !plan.contains("orv_core")) plan["orv_core"] = core_->string();
    std::ofstream(dir() / "plan.json", std::ios::trunc) << plan.dump(2);
  }
  // Forgets the records and the run counters.
  void reset() const {
    std::error_code ec;
    for (const char* name : {"records.jsonl", "verbs.jsonl", "counter-worker", "counter-oneshot", "counter-other"}) {
      std::filesystem::remove(dir() / name, ec);
    }
  }

  // Every run's record, oldest first; of one mode only when `mode` is given.
  std::vector<nlohmann::json> records(std::string_view mode = {}) const {
    std::vector<nlohmann::json> all;
    for (auto& r : lines("records.jsonl")) {
      if (mode.empty() || r.value("mode", "") == mode) all.push_back(std::move(r));
    }
    return all;
  }
  // Every verb a worker ran, oldest first.
  std::vector<nlohmann::json> verb_outcomes() const { return lines("verbs.jsonl"); }

  // Waits until at least `count` records (of `mode`, when given) are there.
  bool wait_records(size_t count, std::string_view mode = {},
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (records(mode).size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  std::vector<nlohmann::json> lines(const char* name) const {
    std::vector<nlohmann::json> all;
    std::ifstream in(dir() / name);
    std::string line;
    while (std::getline(in, line)) {
      auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_discarded()) all.push_back(std::move(parsed));
    }
    return all;
  }

  TempDir dir_;
  std::optional<std::filesystem::path> core_;
};

}  // namespace orv::testing
