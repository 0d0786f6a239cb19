// A stand-in for the Claude command-line program, for the tests of the board's
// workers and one-shot calls. Each run appends one JSON record (arguments,
// working folder, environment, standard input) to records.jsonl and acts by
// plan.json; both live in the stand-in's folder: $CLAUDE_STANDIN_DIR when set,
// else the folder of the path it was started by (a `claude` link in a test
// folder), else the folder on PATH that holds its name. tests/support/
// claude_standin.h writes plans and reads the records.
//
// Mode by the command line: "--output-format stream-json" is a worker,
// "--output-format json" a one-shot call, anything else prints a version line.
//
// plan.json:
//   {"orv_core": "/path/orv-core",          (else $ORV_CORE_BIN, else orv-core on PATH)
//    "worker": ACTION or [ACTION, ...],     (a list is used one entry per run, the last repeats)
//    "oneshot": ACTION or [ACTION, ...],
//    "random": {"seed": N, "choices": [ACTION with "weight", ...]}}   (worker runs only)
// A worker ACTION: "lines" (stream-json lines written first; a default pair
// otherwise), "verbs" (lists of words run as `orv-core board <words>`, with
// {task} and {run} replaced by the task and the write token's run), "sleep_ms",
// "hang" (never ends), "ignore_term" (SIGTERM ignored), "crash" ("abort" or
// "segv"), "result" (false: no result record), "result_text", "stderr",
// "exit" (the exit code). A one-shot ACTION: "result" (the envelope's text),
// "stdout" (written instead of the envelope), "stderr", "exit", "sleep_ms",
// "hang", "ignore_term". Each verb's outcome is appended to verbs.jsonl.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path standin_dir(const char* argv0) {
  if (const char* dir = std::getenv("CLAUDE_STANDIN_DIR"); dir && *dir) return dir;
  std::string self = argv0 ? argv0 : "";
  if (self.find('/') != std::string::npos) return fs::absolute(fs::path(self)).parent_path();
  if (const char* path = std::getenv("PATH")) {
    std::stringstream parts(path);
    std::string folder;
    while (std::getline(parts, folder, ':')) {
      if (!folder.empty() && ::access((fs::path(folder) / self).c_str(), X_OK) == 0) return folder;
    }
  }
  return fs::current_path();
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Standard input until its end, or until it has been quiet for `idle_ms`
// (a worker's input is the null device; an open pipe must not hang it).
std::string read_input(int idle_ms) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{0, POLLIN, 0};
    int ready = ::poll(&p, 1, idle_ms);
    if (ready <= 0) break;
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// The folder's lock, held while the run counter moves and a record is appended.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) {
    fd_ = ::open((dir / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The index of this run among the runs of its mode, counting from 0.
long next_run(const fs::path& dir, const std::string& mode) {
  fs::path counter = dir / ("counter-" + mode);
  long n = 0;
  if (std::string text = slurp(counter); !text.empty()) n = std::strtol(text.c_str(), nullptr, 10);
  std::ofstream(counter, std::ios::trunc) << (n + 1);
  return n;
}

void append_line(const fs::path& file, const json& record) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << record.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

json choose_action(const json& plan, const std::string& mode, long run) {
  if (mode == "worker" && plan.contains("random")) {
    const json& random = plan["random"];
    const json& choices = random.value("choices", json::array());
    if (!choices.empty()) {
      std::mt19937_64 rng(random.value("seed", 1ULL) * 1000003ULL + static_cast<unsigned long long>(run));
      double total = 0;
      for (const auto& c : choices) total += c.value("weight", 1.0);
      double pick = std::uniform_real_distribution<double>(0, total)(rng);
      for (const auto& c : choices) {
        pick -= c.value("weight", 1.0);
        if (pick <= 0) return c;
      }
      return choices.back();
    }
  }
  if (!plan.contains(mode)) return json::object();
  const json& entry = plan[mode];
  if (!entry.is_array()) return entry;
  if (entry.empty()) return json::object();
  return entry[std::min<size_t>(static_cast<size_t>(run), entry.size() - 1)];
}

std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string out;
  int value = 0, bits = 0;
  for (char c : text) {
    const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
    if (!at || !c) break;
    value = (value << 6) | static_cast<int>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// The run named by the worker's write token, empty without one.
std::string token_run() {
  const char* token = std::getenv("ORV_BOARD_WRITE_TOKEN");
  if (!token) return "";
  std::string t = token;
  auto first = t.find('.');
  auto second = t.find('.', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return "";
  json claims = json::parse(base64url_decode(t.substr(first + 1, second - first - 1)), nullptr, false);
  if (!claims.is_object() || !claims.contains("run_id") || !claims["run_id"].is_string()) return "";
  return claims["run_id"].get<std::string>();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs `orv-core board <words>` with this process's environment; its output
// goes to files of the folder, read back into the outcome.
json run_verb(const fs::path& dir, const std::string& core, const json& words, long run) {
  const char* task_env = std::getenv("ORV_BOARD_TASK");
  std::string task = task_env ? task_env : "";
  std::string run_id = token_run();
  std::vector<std::string> argv{core, "board"};
  for (const auto& w : words) argv.push_back(replace_all(replace_all(w.get<std::string>(), "{task}", task), "{run}", run_id));
  std::string stem = "verb-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
  fs::path out_file = dir / (stem + ".out"), err_file = dir / (stem + ".err");
  int code = -1;
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(out_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    int err = ::open(err_file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::dup2(in, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  json outcome{{"run", run},        {"pid", ::getpid()},       {"task", task},
               {"args", json(std::vector<std::string>(argv.begin() + 1, argv.end()))},
               {"exit", code},      {"out", slurp(out_file)}, {"err", slurp(err_file)}};
  std::error_code ec;
  fs::remove(out_file, ec);
  fs::remove(err_file, ec);
  {
    FolderLock lock(dir);
    append_line(dir / "verbs.jsonl", outcome);
  }
  return outcome;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

void emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void sleep_ms(const json& action) {
  if (long ms = action.value("sleep_ms", 0L); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int act_worker(const fs::path& dir, const json& plan, const json& action, long run) {
  std::string session = "standin-" + std::to_string(::getpid());
  if (action.contains("lines")) {
    for (const auto& line : action["lines"]) emit(line.get<std::string>());
  } else {
    emit(json{{"type", "system"}, {"subtype", "init"}, {"session_id", session}}.dump());
    emit(json{{"type", "assistant"},
              {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "working"}}})}}}}
             .dump());
  }
  if (action.contains("verbs")) {
    std::string core = plan.value("orv_core", "");
    if (core.empty()) {
      const char* env = std::getenv("ORV_CORE_BIN");
      core = env && *env ? env : "orv-core";
    }
    for (const auto& words : action["verbs"]) run_verb(dir, core, words, run);
  }
  sleep_ms(action);
  if (action.contains("stderr")) std::fputs(action["stderr"].get<std::string>().c_str(), stderr);
  if (action.value("hang", false)) hang();
  std::string crash = action.value("crash", "");
  if (crash == "abort") std::abort();
  if (crash == "segv") std::raise(SIGSEGV);
  if (action.value("result", true)) {
    emit(json{{"type", "result"},
              {"subtype", "success"},
              {"is_error", false},
              {"num_turns", 1},
              {"result", action.value("result_text", "done")},
              {"session_id", session},
              {"total_cost_usd", 0.0}}
             .dump());
  }
  return action.value("exit", 0);
}

int act_oneshot(const json& action) {
  sleep_ms(action);
  if (action.value("hang", false)) hang();
  if (action.contains("stderr")) std::fputs(action["stderr"].get<std::string>().c_str(), stderr);
  if (action.contains("stdout")) {
    std::fputs(action["stdout"].get<std::string>().c_str(), stdout);
  } else if (action.contains("result")) {
    std::fputs(json{{"type", "result"},
                    {"subtype", "success"},
                    {"is_error", false},
                    {"result", action["result"]},
                    {"session_id", "standin-" + std::to_string(::getpid())}}
                   .dump()
                   .c_str(),
               stdout);
  }
  std::fflush(stdout);
  return action.value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string mode = "other";
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--output-format") mode = args[i + 1] == "stream-json" ? "worker" : args[i + 1] == "json" ? "oneshot" : "other";
  }
  fs::path dir = standin_dir(argv[0]);
  json plan = json::parse(slurp(dir / "plan.json"), nullptr, false);
  if (!plan.is_object()) plan = json::object();

  json env = json::object();
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();

  long run = 0;
  json action;
  {
    FolderLock lock(dir);
    run = next_run(dir, mode);
    action = choose_action(plan, mode, run);
    if (action.value("ignore_term", false)) std::signal(SIGTERM, SIG_IGN);
  }
  std::string input = read_input(mode == "oneshot" ? 2000 : 200);
  {
    FolderLock lock(dir);
    append_line(dir / "records.jsonl", json{{"run", run},
                                            {"mode", mode},
                                            {"pid", ::getpid()},
                                            {"program", argv[0]},
                                            {"args", args},
                                            {"cwd", cwd},
                                            {"env", env},
                                            {"stdin", input},
                                            {"action", action}});
  }
  if (mode == "worker") return act_worker(dir, plan, action, run);
  if (mode == "oneshot") return act_oneshot(action);
  std::puts("0.0.0 (claude stand-in)");
  return 0;
}
