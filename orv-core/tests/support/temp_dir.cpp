// The tests' temporary folders.
#include "support/temp_dir.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

namespace orv::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("orv-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  std::abort();
}

namespace {

// Whether `pid` runs "<program> worker start …" in `folder` or below it.
bool worker_below(const std::string& pid, const fs::path& folder) {
  std::error_code ec;
  const fs::path cwd = fs::read_symlink("/proc/" + pid + "/cwd", ec);
  if (ec) return false;
  const std::string text = cwd.string();
  const std::string base = folder.string();
  if (text != base && !text.starts_with(base + "/")) return false;
  std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words.size() >= 3 && words[1] == "worker" && words[2] == "start";
}

// A daemon started in a test project starts the project's worker in the
// background, where no test waits for it: it is ended with its folder.
void end_workers_below(const fs::path& folder) {
  std::vector<pid_t> workers;
  std::error_code ec;
  const std::string self = std::to_string(::getpid());
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit) || name == self) continue;
    if (worker_below(name, folder)) workers.push_back(static_cast<pid_t>(std::stol(name)));
  }
  if (workers.empty()) return;
  for (pid_t pid : workers) ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (pid_t pid : workers) {
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      if (!worker_below(std::to_string(pid), folder)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (worker_below(std::to_string(pid), folder)) ::kill(pid, SIGKILL);
  }
}

}  // namespace

TempDir::~TempDir() {
  end_workers_below(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& relative, std::string_view content) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::vector<std::string> TempDir::listing() const {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(path_)) out.push_back(fs::relative(e.path(), path_).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace orv::testing
