// Process entry and the safety nets of ordinary commands.
#include "cli/entry.h"

#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "chrome_launch/chrome_launch.h"
#include "cli/progress.h"
#include "cli/run.h"
#include "db/core_path.h"
#include "db/database.h"
#include "process/children.h"
#include "project/output.h"
#include "runtime/runtime.h"
#include "sqlite/sqlite.h"
#include "util/env.h"

namespace orv::cli {

namespace fs = std::filesystem;

using project::flush_stdout;
using project::print_error_text;

namespace {

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Moves what the write-ahead logs hold into the database files, so that a
// forced exit leaves no work stranded in a -wal file. Every error is ignored.
void checkpoint_databases(const fs::path& root) {
  std::error_code ec;
  if (const fs::path core = db::core_db_path(root); fs::exists(core, ec))
    if (auto opened = db::Database::open_existing(core.string())) (void)(*opened)->checkpoint_truncate();
  for (const char* name : {"memory.db", "MCP-servers/orv-console/gateway.db"}) {
    fs::path p = root / name;
    if (!fs::exists(p, ec)) continue;
    auto db = sqlite::Connection::open(p.string(), sqlite::kReadWrite | sqlite::kCreate);
    if (!db) continue;
    db->set_busy_timeout(1500);
    (void)db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
}

void wait_for_signal(int signal_number, const char* line, int exit_code) {
  try {
    auto set = std::make_shared<asio::signal_set>(runtime::io(), signal_number);
    set->async_wait([set, line, exit_code](const std::error_code& ec, int) {
      if (ec) return;
      print_error_text(line);
      process::kill_process_tree();
      std::_Exit(exit_code);
    });
  } catch (const std::exception&) {
    // The platform could not deliver this signal: run on without this net.
  }
}

}  // namespace

std::string watchdog_reason(std::uint64_t idle, std::uint64_t limit, bool progress_marked) {
  return progress_marked ? fmt::format("no progress for {}s (limit {}s)", idle, limit)
                         : fmt::format("no progress since start, {}s (limit {}s)", idle, limit);
}

void process_watchdog(ProcessWatchdog w) {
  const std::uint64_t nap = std::min<std::uint64_t>(std::max<std::uint64_t>(w.limit_secs, 1), 5);
  auto idle_now = [&w] {
    std::uint64_t mark = last_progress_at().load(std::memory_order_relaxed);
    std::uint64_t reference = mark != 0 ? mark : w.started_at;
    std::uint64_t now = unix_now();
    return now > reference ? now - reference : 0;
  };
  do {
    std::this_thread::sleep_for(std::chrono::seconds(nap));
  } while (idle_now() < w.limit_secs);
  bool marked = last_progress_at().load(std::memory_order_relaxed) != 0;
  print_error_text(fmt::format("[qo] process watchdog: force-exiting — {}\n",
                               watchdog_reason(idle_now(), w.limit_secs, marked)));
  checkpoint_databases(w.root);
  process::kill_process_tree();
  std::_Exit(124);
}

void kill_children_at_exit() { process::kill_process_tree(); }

void arm_safety_nets(const fs::path& root, bool watchdog) {
  if (watchdog) {
    std::uint64_t limit = 90;
    if (auto text = env::get("ORV_PROCESS_TIMEOUT_SECS")) {
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
      if (ec == std::errc() && p == text->data() + text->size() && !text->empty()) limit = v;
    }
    std::thread(process_watchdog, ProcessWatchdog{root, limit, unix_now()}).detach();
  }
  std::atexit(kill_children_at_exit);
  wait_for_signal(SIGINT, "[qo] SIGINT — killing child processes\n", 130);
  wait_for_signal(SIGTERM, "[qo] SIGTERM — killing child processes\n", 143);
}

int main(int argc, char** argv) {
  // A closed standard output must surface as EPIPE from write, not end the
  // process with a signal: the output rules decide what a closed pipe means.
  std::signal(SIGPIPE, SIG_IGN);

  // Argument zero as handed to main is what /proc/self/cmdline would say,
  // without a read of /proc on every start.
  if (argc > 0 && chrome_launch::is_launch_invocation(argv[0])) std::exit(chrome_launch::probe());

  Status result = run(argc, argv);
  if (!result) {
    std::fflush(stdout);
    print_error_text("Error: " + result.error().chain() + "\n");
    std::exit(1);
  }
  flush_stdout();
  runtime::shutdown();
  return 0;
}

}  // namespace orv::cli
