// Fuzz target: arbitrary bytes as a worker request line, through the time
// limit rule and, over a socket pair, through the worker's whole handling
// of one connection with a real core file and an empty pool. Verbs that
// start MCP servers, load the brain or write to the database are read for
// their limit only. Beyond the sanitizers' checks it holds the protocol's
// promises: every reply is one compact JSON object with its keys in byte
// order, an integer "code" and a boolean "ok", on exactly one line; a line
// that is empty or not UTF-8 gets no reply at all; every limit is 110 s or,
// for "brain", between 500 ms and the cap.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli/worker/context.h"
#include "cli/worker/dispatch.h"
#include "connection_pool/pool.h"
#include "daemon_link/line_protocol.h"
#include "db/database.h"
#include "reply_check.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "worker/limits.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orv::fuzz::broken;

// A worker's reply also always carries its exit code.
void check_reply_line(std::string_view line) {
  const nlohmann::json value = orv::fuzz::check_reply_line(line);
  if (!value.contains("code") || !value["code"].is_number_integer())
    broken("reply without code", line);
}

fs::path g_project;

void remove_project() {
  std::error_code ec;
  fs::remove_all(g_project, ec);
}

const orv::worker::WorkerContextPtr& context() {
  static orv::worker::WorkerContextPtr ctx = [] {
    char folder[] = "/tmp/fuzz_worker_XXXXXX";
    if (::mkdtemp(folder) == nullptr) broken("no temporary folder", folder);
    g_project = folder;
    std::atexit(remove_project);
    fs::create_directories(g_project / ".orv");
    auto db = orv::db::Database::new_((g_project / "orv-core.db").string());
    if (!db) broken("core file does not open", db.error().chain());
    return std::make_shared<const orv::worker::WorkerContext>(orv::worker::WorkerContext{
        g_project, *db, orv::connection_pool::ConnectionPool::new_(*db)});
  }();
  return ctx;
}

// Verbs that answer from memory or by reading the core file.
bool served_here(std::string_view verb) {
  for (std::string_view slow : {"tool", "brain", "enable", "disable", "log"})
    if (verb == slow) return false;
  return true;
}

void check_limit(std::string_view line) {
  const auto limit = orv::worker::dispatch_limit_of_line(line);
  if (limit == 110s) return;
  if (limit < 500ms || limit > 120000ms) broken("limit out of its range", line);
}

void over_a_socket(std::string_view input) {
  const std::string reply =
      orv::fuzz::exchange_over_socket_pair(input, [](int fd) { orv::worker::dispatch(fd, context(), 1s); });
  const std::string_view first = orv::fuzz::first_line(input);
  if (first.empty() || !orv::util::is_valid_utf8(first)) {
    if (!reply.empty()) broken("reply to a line that is empty or not UTF-8", reply);
    return;
  }
  check_reply_line(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view first = orv::fuzz::first_line(input);
  check_limit(first);
  if (size > 32 * 1024 || !orv::util::is_valid_utf8(first)) {
    if (size <= 32 * 1024) over_a_socket(input);
    return 0;
  }
  auto request = orv::daemon_link::parse_request(first);
  if (request && !served_here(orv::daemon_link::command_name(*request))) return 0;
  over_a_socket(input);
  return 0;
}
