// The scratch project of the benchmarks that run whole orv-core processes
// against the MCP fixture server: a folder under the system's temporary
// folder (removed at exit) whose core database lists only the given copies
// of the fixture server, and one timed orv-core run in it. Header-only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "db/database.h"
#include "db/servers.h"
#include "mcp_echo_bench.h"
#include "process/spawn.h"

namespace orv::bench {

class FixtureProject {
 public:
  // `tag` names the folder; each name in `servers` is registered as a stdio
  // copy of the fixture server, and nothing else stays registered.
  FixtureProject(const std::string& tag, std::span<const std::string> servers) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("orv-bench-" + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) die("mkdtemp failed");
    path_ = pattern;
    auto db = orv::db::Database::new_((path_ / "orv-core.db").string());
    if (!db) die("core database: " + db.error().chain());
    auto listed = (*db)->list_servers();
    if (!listed) die("servers: " + listed.error().chain());
    for (const auto& s : *listed) (void)(*db)->remove_server(s.name);
    const std::string fixture = std::string(ORV_INTEROP_DIR) + "/fixture_server.mjs";
    for (const auto& name : servers) {
      auto id = (*db)->upsert_server(name, orv::db::MCPConnectionType::STDIO{"node", {fixture}}, std::nullopt);
      if (!id) die("register: " + id.error().chain());
    }
  }
  ~FixtureProject() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  FixtureProject(const FixtureProject&) = delete;
  FixtureProject& operator=(const FixtureProject&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs orv-core with `args` in the project; its wall time in milliseconds.
  // It must succeed with `expect` in its standard output.
  double timed_run(const std::string& orv, const std::vector<std::string>& args, const std::string& expect) const {
    orv::process::SpawnOptions options;
    options.argv = {orv};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = path_;
    // The process guard counts every orv-core of the machine; the runs here
    // are short and one at a time, so other work elsewhere must not refuse them.
    options.env = {{"ORV_PROJECT_PATH", path_.string()},
                   {"HOME", path_.string()},
                   {"DEBUG", std::nullopt},
                   {"ORV_GRAPH_WIDTH", std::nullopt},
                   {"ORV_MAX_PROCESSES", "1000"}};
    options.out = orv::process::Stdio::pipe;
    options.err = orv::process::Stdio::pipe;
    const auto start = std::chrono::steady_clock::now();
    auto output = orv::process::run(options);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!output) die("run: " + output.error().message());
    if (!output->status.success() || output->out.find(expect) == std::string::npos) {
      die("orv-core " + args.front() + " failed (" + std::to_string(output->status.code) + "): " + output->out +
          output->err);
    }
    return ms;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orv::bench
