// The session-start tests' fixtures: an install folder holding a copy of
// the built orv-hook (its install folder is where its /proc/self/exe lies)
// beside whatever programs a test puts there, and a project folder with a
// private runtime and temporary folder to run it in.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::hook::testing {

namespace fs = std::filesystem;
using orv::testing::RunOptions;
using orv::testing::RunResult;
using orv::testing::TempDir;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Polls `done` every 20 ms for up to `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sets the modification time of `path` to `age` ago (negative: ahead).
inline void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

struct Install {
  TempDir dir;
  fs::path hook = dir.path() / "orv-hook";
  Install() { fs::copy_file(ORV_HOOK_BIN, hook); }
  // A file beside the hook with `mode` set exactly.
  fs::path put(const std::string& name, const std::string& content,
               fs::perms mode = fs::perms(0755)) const {
    const fs::path p = dir.write(name, content);
    fs::permissions(p, mode);
    return p;
  }
};

// A copy of the built hook in a folder of its own. The built hook has the
// built orv-core beside it, as an install has, so its ensure would start a
// real daemon in every test project; this one finds nothing to start.
inline const fs::path& lone_hook() {
  static const Install lone;
  return lone.hook;
}

// A project folder, with XDG_RUNTIME_DIR and TMPDIR pointing at private
// folders of the test and WEB_PORT at port 0 (services down, nothing
// probed), unless a test says otherwise.
struct Project {
  TempDir dir;
  TempDir runtime;
  TempDir tmp;
  fs::path root = dir.path();
  fs::path state = root / ".orv";
  fs::path workspace = state / "workspace";
  Env env;

  Project() {
    fs::permissions(runtime.path(), fs::perms(0700));
    env = {{"XDG_RUNTIME_DIR", runtime.path().string()},
           {"TMPDIR", tmp.path().string()},
           {"HOME", root.string()},
           {"WEB_PORT", "0"},
           {"CLAUDE_PROJECT_DIR", std::nullopt},
           {"XDG_CONFIG_HOME", std::nullopt}};
  }
  fs::path user_folder() const { return runtime.path() / "orv"; }

  RunResult run(const fs::path& program, const std::vector<std::string>& args,
                const Env& extra = {}, const std::string& input = "") const {
    RunOptions options;
    options.program = program;
    options.cwd = root;
    options.input = input;
    options.env = env;
    options.env.insert(options.env.end(), extra.begin(), extra.end());
    return orv::testing::run_orv(args, options);
  }
  // The hook with no orv-core or script beside it.
  RunResult hook(const std::vector<std::string>& args, const Env& extra = {}) const {
    return run(lone_hook(), args, extra);
  }
};

inline const std::string kPointer =
    "### AGENTS.md\n[not inlined - the operating manual, at the root of your orv install. Read it "
    "when you need it - AGENTS.md \u00a7Troubleshooting before diagnosing an MCP server, "
    "\u00a7Lane "
    "canon before adding a port, process or injection site.]\n\n";

inline std::string presence(const fs::path& folder) {
  return "### Presence\n- Directory: " + folder.string() +
         "\n- Project: " + folder.filename().string() + "\n\n";
}

// The whole block built from the files: `sections` are the file sections,
// `budget` the bracketed budget text.
inline std::string block(const std::string& sections, const std::string& budget,
                         const fs::path& folder) {
  return "## Context\n\n" + sections + kPointer + "### context budget\n" + budget + "\n\n" +
         presence(folder);
}

inline const std::string kNothingThere =
    "### MEMORY.md\n[MEMORY.md: missing]\n\n### TOOLS.md\n[TOOLS.md: missing]\n\n";

}  // namespace orv::hook::testing
