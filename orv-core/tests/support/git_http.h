// Git repositories served over loopback HTTP for the tests that clone: each
// repository is built from a folder (a work tree committed once and pushed
// into a bare repository) and served by git's own `git http-backend` behind a
// small HTTP server, so clients speak git's real smart-HTTP protocol. The
// repository of owner "o" and name "r" answers at `url() + "/o/r"`. Tests
// only.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace orv::testing {

namespace git_http_detail {

// Runs a program (looked up on PATH) with `env` as its whole environment,
// stdin from `in_file` and stdout to `out_file` (empty: /dev/null); answers
// its exit status, -1 when it could not start.
inline int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& in_file = {}, const std::string& out_file = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_file.empty() ? "/dev/null" : in_file.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1,
                                   out_file.empty() ? "/dev/null" : out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv.front().c_str(), &actions, nullptr, args.data(),
                              envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The environment of the fixture's own git runs: no user or system
// configuration, a fixed author.
inline std::vector<std::string> plain_git_env(const std::filesystem::path& home) {
  std::vector<std::string> env{"HOME=" + home.string(), "GIT_CONFIG_NOSYSTEM=1",
                               "GIT_AUTHOR_NAME=fixture", "GIT_AUTHOR_EMAIL=fixture@example.org",
                               "GIT_COMMITTER_NAME=fixture",
                               "GIT_COMMITTER_EMAIL=fixture@example.org"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  return env;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace git_http_detail

class GitHttpServer {
 public:
  GitHttpServer() {
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(home());
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~GitHttpServer() {
    server_.stop();
    thread_.join();
  }
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  // "http://127.0.0.1:<port>", the value for ORV_GITHUB_URL.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Commits every file below `source` (symbolic links kept as links) and
  // serves the result as `owner/name` on branch "main"; answers the clone
  // address. An empty answer means a git step failed.
  std::string add_repository(const std::filesystem::path& source, const std::string& owner,
                             const std::string& name) {
    namespace fs = std::filesystem;
    using git_http_detail::run;
    const auto env = git_http_detail::plain_git_env(home());
    const fs::path work = dir_.path() / "work" / owner / name;
    const fs::path bare = root() / owner / name;
    fs::remove_all(work);
    fs::remove_all(bare);
    fs::create_directories(work);
    fs::create_directories(bare);
    fs::copy(source, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string w = work.string();
    const std::string b = bare.string();
    if (run({"git", "init", "-q", "-b", "main", w}, env) != 0) return {};
    if (run({"git", "-C", w, "add", "-A"}, env) != 0) return {};
    if (run({"git", "-C", w, "-c", "commit.gpgsign=false", "commit", "-q", "-m", "fixture"},
            env) != 0)
      return {};
    if (run({"git", "init", "-q", "--bare", "-b", "main", b}, env) != 0) return {};
    if (run({"git", "-C", w, "push", "-q", b, "main"}, env) != 0) return {};
    const std::string head_file = (dir_.path() / "head.txt").string();
    if (run({"git", "-C", b, "rev-parse", "main"}, env, {}, head_file) != 0) return {};
    last_commit_ = git_http_detail::slurp(head_file);
    while (!last_commit_.empty() && (last_commit_.back() == '\n')) last_commit_.pop_back();
    return url() + "/" + owner + "/" + name;
  }

  // Commits the files below `source` over the work tree of the repository
  // `owner/name` (added before) as a new branch `branch`, one commit past
  // "main", and serves it too; answers the branch's commit, empty when a
  // git step failed.
  std::string add_branch(const std::filesystem::path& source, const std::string& owner,
                         const std::string& name, const std::string& branch) {
    namespace fs = std::filesystem;
    using git_http_detail::run;
    const auto env = git_http_detail::plain_git_env(home());
    const std::string w = (dir_.path() / "work" / owner / name).string();
    const std::string b = (root() / owner / name).string();
    if (run({"git", "-C", w, "checkout", "-q", "-b", branch, "main"}, env) != 0) return {};
    fs::copy(source, w, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (run({"git", "-C", w, "add", "-A"}, env) != 0) return {};
    if (run({"git", "-C", w, "-c", "commit.gpgsign=false", "commit", "-q", "-m", branch}, env) != 0)
      return {};
    if (run({"git", "-C", w, "push", "-q", b, branch}, env) != 0) return {};
    const std::string head_file = (dir_.path() / "head.txt").string();
    if (run({"git", "-C", b, "rev-parse", branch}, env, {}, head_file) != 0) return {};
    std::string commit = git_http_detail::slurp(head_file);
    while (!commit.empty() && commit.back() == '\n') commit.pop_back();
    return commit;
  }

  // The commit hash of the repository added last.
  const std::string& last_commit() const { return last_commit_; }

  // How many requests reached the server, to show that nothing was fetched.
  int requests() const { return requests_.load(); }

 private:
  std::filesystem::path root() const { return dir_.path() / "served"; }
  std::filesystem::path home() const { return dir_.path() / "home"; }

  // One CGI run of `git http-backend` per request: the request body goes
  // in through a file, the CGI answer (headers, blank line, body) comes back
  // through another.
  void serve(const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    const int n = ++counter_;
    const auto in_file = dir_.path() / ("req-" + std::to_string(n));
    const auto out_file = dir_.path() / ("res-" + std::to_string(n));
    {
      std::ofstream in(in_file, std::ios::binary);
      in << req.body;
    }
    std::string query;
    for (const auto& [key, value] : req.params) {
      if (!query.empty()) query += "&";
      query += key + "=" + value;
    }
    auto env = git_http_detail::plain_git_env(home());
    env.push_back("GIT_PROJECT_ROOT=" + root().string());
    env.push_back("GIT_HTTP_EXPORT_ALL=1");
    env.push_back("REQUEST_METHOD=" + req.method);
    env.push_back("PATH_INFO=" + req.path);
    env.push_back("QUERY_STRING=" + query);
    env.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
    env.push_back("REMOTE_ADDR=127.0.0.1");
    if (req.has_header("Content-Type"))
      env.push_back("CONTENT_TYPE=" + req.get_header_value("Content-Type"));
    if (req.has_header("Git-Protocol"))
      env.push_back("GIT_PROTOCOL=" + req.get_header_value("Git-Protocol"));
    const int rc = git_http_detail::run({"git", "http-backend"}, env, in_file.string(),
                                        out_file.string());
    std::string answer = git_http_detail::slurp(out_file);
    std::error_code ec;
    std::filesystem::remove(in_file, ec);
    std::filesystem::remove(out_file, ec);
    if (rc != 0 && answer.empty()) {
      res.status = 500;
      res.set_content("git http-backend failed", "text/plain");
      return;
    }
    auto split = answer.find("\r\n\r\n");
    std::size_t skip = 4;
    if (split == std::string::npos) {
      split = answer.find("\n\n");
      skip = 2;
    }
    const std::string head = split == std::string::npos ? answer : answer.substr(0, split);
    const std::string body = split == std::string::npos ? "" : answer.substr(split + skip);
    std::string content_type = "application/octet-stream";
    res.status = 200;
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (key == "Status")
        res.status = std::atoi(value.c_str());
      else if (key == "Content-Type")
        content_type = value;
      else if (key != "Content-Length")
        res.set_header(key, value);
    }
    res.set_content(body, content_type);
  }

  TempDir dir_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> counter_{0};
  std::atomic<int> requests_{0};
  std::string last_commit_;
};

}  // namespace orv::testing
