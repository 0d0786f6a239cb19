// What a tools/list and a qc_workspace_list_dir round trip cost over
// standard input and output, orv-core mcp-server against the baseline: the
// SDK's McpServer over its StdioServerTransport (Node) serving the same 29
// definitions, taken from orv-core's own tools/list answer, and the same
// listing of a 200-file folder. One client, one request at a time; medians
// and p99 of the per-request times, with orv-core's as a ratio of the
// baseline's. The two servers take turns in rounds so that drift of the
// machine falls on both. Not a test; run by hand on an optimised build
// (`make bench`):
//   build/release/orv-core/bench_mcp_stdio path/to/orv-core [requests]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "line_reader.h"
#include "process/spawn.h"
#include "mcp_bench.h"

namespace {

namespace fs = std::filesystem;
using orv::bench::die;

struct Server {
  orv::process::Child child;
  std::string buffered;

  std::string exchange(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(child.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      die("write to a server");
    auto reply = orv::bench::next_line(child.stdout_fd(), buffered);
    if (!reply) die("a server closed its output");
    return std::move(*reply);
  }
};

Server start(std::vector<std::string> argv, const fs::path& project) {
  orv::process::SpawnOptions options;
  options.argv = std::move(argv);
  options.cwd = project;
  options.env = {{"ORV_PROJECT_PATH", project.string()}};
  options.in = orv::process::Stdio::pipe;
  options.out = orv::process::Stdio::pipe;
  options.err = orv::process::Stdio::null;
  auto child = orv::process::spawn(options);
  if (!child) die(child.error().chain());
  Server server{std::move(*child), {}};
  server.exchange(orv::bench::kInitializeRequest);
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  if (::write(server.child.stdin_fd(), initialized.data(), initialized.size()) < 0) die("write");
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_mcp_stdio path/to/orv-core [requests]");
  const fs::path orv = fs::absolute(argv[1]);
  const int requests = argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000;

  const fs::path project = orv::bench::make_project("orv-bench-mcp-");

  Server ours = start({orv.string(), "mcp-server"}, project);
  // The baseline serves exactly what orv-core lists.
  orv::bench::write_tools_file(project, ours.exchange(orv::bench::kFirstListRequest));
  Server base = start({"node", std::string(ORV_INTEROP_DIR) + "/baseline_stdio_server.mjs",
                       (project / "tools.json").string()},
                      project);

  orv::bench::compare("stdio round trip (one client)", requests,
                       [&](const std::string& r) { return ours.exchange(r); },
                       [&](const std::string& r) { return base.exchange(r); });

  ours.child.close_stdin();
  base.child.close_stdin();
  (void)ours.child.wait();
  (void)base.child.wait();
  std::error_code ec;
  fs::remove_all(project, ec);
  return 0;
}
