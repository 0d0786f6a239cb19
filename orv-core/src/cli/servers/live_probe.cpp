// The basic inspector probe: one `npx @modelcontextprotocol/inspector --cli`
// run per method against a configuration file written from orv-core.db.
#include "cli/servers/live_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cli/servers/stored_args.h"
#include "db/database.h"
#include "db/servers.h"
#include "process/children.h"
#include "process/spawn.h"
#include "project/output.h"
#include "util/env.h"
#include "util/json_instances.h"

namespace orv::cli::servers {
namespace {

constexpr std::array<std::string_view, 3> kBasicMethods{"tools/list", "prompts/list", "resources/list"};

std::chrono::seconds inspector_timeout() {
  // ORV_INSPECTOR_TIMEOUT_SECS: whole seconds, 60 when unset or unreadable.
  constexpr std::chrono::seconds kDefault{60};
  auto text = env::get("ORV_INSPECTOR_TIMEOUT_SECS");
  if (!text) return kDefault;
  unsigned long long secs = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), secs);
  if (ec != std::errc{} || end != text->data() + text->size() || secs == 0) return kDefault;
  return std::chrono::seconds(secs);
}

// The configuration file, deleted when this goes out of scope.
class ProbeConfig {
 public:
  ProbeConfig() = default;
  ProbeConfig(const ProbeConfig&) = delete;
  ProbeConfig& operator=(const ProbeConfig&) = delete;
  ~ProbeConfig() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // mkstemp creates the file 0600, so the server commands it lists are never
  // readable by others, not even for a moment.
  Status write(std::string_view content) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/.tmpXXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(fmt::format("create inspector configuration: {}", std::strerror(errno)));
    path_ = pattern;
    std::string_view rest = content;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        ::close(fd);
        return fail(fmt::format("write {}: {}", path_, std::strerror(saved)));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return fail(fmt::format("write {}: {}", path_, std::strerror(errno)));
    return {};
  }

 private:
  std::string path_;
};

Result<std::string> config_document(db::Database& db) {
  auto servers = db.list_servers();
  if (!servers) return fail(std::move(servers).error());
  nlohmann::json members = nlohmann::json::object();
  for (const db::ServerListRow& server : *servers) {
    auto args = parse_stored_args(server.args);
    if (!args) return fail(std::move(args).error());
    members[server.name] = {{"args", *args}, {"command", server.command}, {"env", nlohmann::json::object()}};
  }
  nlohmann::json doc{{"mcpServers", std::move(members)}};
  return doc.dump(2) + "\n";
}

// One inspector run; its success, or an error when npx cannot be started.
// A run past the limit has its whole process tree killed and fails.
Result<bool> run_method(const std::string& config, std::string_view name, std::string_view method,
                        std::chrono::seconds limit) {
  process::SpawnOptions options;
  options.argv = {"npx",      "@modelcontextprotocol/inspector", "--cli",          "--config", config,
                  "--server", std::string(name),                  "--method",       std::string(method)};
  options.in = process::Stdio::null;
  options.out = process::Stdio::null;
  options.err = process::Stdio::null;
  options.register_child = true;
  options.new_process_group = true;
  auto child = process::spawn(options);
  if (!child) return fail(std::move(child).error());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto ended = child->try_wait();
    if (!ended) return fail(std::move(ended).error());
    if (*ended) return (*ended)->success();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process::kill_tree_of(static_cast<std::uint32_t>(child->pid()));
  (void)child->wait();
  return false;
}

Result<std::vector<ProbeMethodResult>> run_methods(const ProbeConfig& config, std::string_view name) {
  const auto limit = inspector_timeout();
  std::vector<ProbeMethodResult> results;
  for (std::string_view method : kBasicMethods) {
    const auto start = std::chrono::steady_clock::now();
    auto ok = run_method(config.path(), name, method, limit);
    if (!ok) return fail(std::move(ok).error());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    results.push_back({std::string(method), *ok, static_cast<std::uint64_t>(ms.count())});
  }
  return results;
}

Status prepare(db::Database& db, ProbeConfig& config) {
  auto document = config_document(db);
  if (!document) return fail(std::move(document).error());
  return config.write(*document);
}

}  // namespace

std::string probe_method_line(const ProbeMethodResult& result) {
  return fmt::format("  {} {} ({}ms)", result.success ? "\u2705" : "\u274C", result.method,
                     result.response_time_ms);
}

Result<std::vector<ProbeMethodResult>> run_basic_probe(db::Database& db, std::string_view name) {
  ProbeConfig config;
  if (auto ready = prepare(db, config); !ready) return fail(std::move(ready).error());
  return run_methods(config, name);
}

Status print_basic_probe(db::Database& db, std::string_view name) {
  ProbeConfig config;
  if (auto ready = prepare(db, config); !ready) return fail(std::move(ready).error());
  auto results = run_methods(config, name);
  if (!results) {
    project::print_line(fmt::format("  \u26A0\uFE0F  Test failed: {}", results.error().chain()));
    return {};
  }
  for (const auto& result : *results) project::print_line(probe_method_line(result));
  return {};
}

}  // namespace orv::cli::servers
