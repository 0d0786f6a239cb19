/*
 * Turns the process into a project's daemon and holds it in run_daemon until the task set ends.
 * Control passes through a fixed order: environment, project root, lock, memory.db, listener, core
 * database, then background tasks and DaemonState. A failure at the lock, memory.db or the
 * listener is returned to the caller, while a core database that does not open leaves a null
 * handle and a log line. The writer handle, the read pool and the sync progress are shared through
 * DaemonState. The smaller functions decide single questions, such as which folder is the root or
 * whether a first sync is due.
 */
#include "daemon/startup.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "config/home_paths.h"
#include "config/memory_config.h"
#include "daemon/daemon_state.h"
#include "daemon/dispatcher.h"
#include "daemon/idle_unload.h"
#include "daemon/lock.h"
#include "daemon/memory_move.h"
#include "daemon/signals.h"
#include "daemon/socket_server.h"
#include "daemon/startup_chores.h"
#include "daemon/tasks.h"
#include "daemon/vector_cache_task.h"
#include "daemon/warm_models.h"
#include "daemon/worker_ensure.h"
#include "daemon/worker_watchdog.h"
#include "db/core_path.h"
#include "db/database.h"
#include "db/memory_meta.h"
#include "memory/chunk_store.h"
#include "memory/embeddings.h"
#include "memory/sync.h"
#include "project/paths.h"
#include "prompt_hook/worker_bridge.h"
#include "system_log/system_log.h"
#include "util/dotenv.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::daemon {

namespace {

namespace fs = std::filesystem;

// Only presence is tested, so DEBUG=0 turns the extra lines on as well.
bool debug_on() { return env::get("DEBUG").has_value(); }

void line(std::string_view text) { fmt::print(stderr, "{}\n", text); }

// A path as the database opener takes it, or `fallback` when it is not
// UTF-8 (the opener could not name it anyway).
std::string path_text(const fs::path& path, std::string_view fallback) {
  const std::string& native = path.native();
  return util::is_valid_utf8(native) ? native : std::string(fallback);
}

// This process's arguments after the program name, as the kernel keeps them.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  auto text = util::read_file("/proc/self/cmdline");
  if (!text) return args;
  // Each argument ends in a NUL byte: "orv\0daemon\0start\0" gives {"daemon", "start"}. An empty
  // argument between two NULs is kept as an empty string.
  std::string_view rest(*text);
  bool first = true;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    auto arg = rest.substr(0, end);
    if (!std::exchange(first, false)) args.emplace_back(arg);
    // A last piece without its NUL has to end the loop here: npos + 1 wraps to 0, so remove_prefix
    // would take nothing off and the loop would never finish.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

Status append_start_line(const fs::path& root) {
  auto log = system_log::open_system_log(root);
  if (!log) return fail(log.error());
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  // An executable link that cannot be read costs only the name; the line is still written.
  std::string name = ec ? "unknown" : exe.filename().string();
  auto text =
      system_log::invocation_line(system_log::timestamp(), ::getpid(), name, own_arguments());
  // The text goes through "%s" because it holds command-line arguments, and a percent sign in one
  // of them would otherwise be read as a format directive.
  std::fprintf(log->get(), "%s\n", text.c_str());
  return {};
}

std::string trim_ascii(std::string_view text) {
  // isspace is undefined for negative values, which a plain char can hold for bytes of UTF-8 text,
  // hence the cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// A null result is a normal outcome, not a start-up error: run_daemon goes on and stores the null
// in DaemonState, so users of core_db must check it.
std::shared_ptr<db::Database> open_core(const fs::path& root) {
  const auto path = db::core_db_path(root);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    line(fmt::format(
        "[qo daemon] orv-core.db not found at {} — intent signal + OAuth refresh disabled",
        path.string()));
    return nullptr;
  }
  auto core = db::Database::open_existing(path_text(path, db::kCoreDbFileName));
  if (!core) {
    line(fmt::format(
        "[qo daemon] WARNING: orv-core.db open failed: {} — intent signal + OAuth refresh disabled",
        core.error().chain()));
    return nullptr;
  }
  auto signal = env::get("ORV_INTENT_SIGNAL_ENABLED");
  // Only "0" and "false" in any ASCII case count as off; "no" or "off" still read as on. In this
  // function the value only shapes the log line.
  bool intent_on = !(signal && (*signal == "0" || util::ascii_iequals(*signal, "false")));
  line(fmt::format(
      "[qo daemon] orv-core.db opened lightweight (intent signal={}, OAuth refresh every 300s)",
      intent_on ? "on" : "off"));
  // Swept before the handle is handed out, so leftovers of an earlier daemon are closed before
  // this one shares the database with its tasks.
  sweep_orphaned_runs(**core);
  return *core;
}

std::vector<std::shared_ptr<db::Database>> open_read_pool(const fs::path& memory_path) {
  std::vector<std::shared_ptr<db::Database>> pool;
  auto setting = env::get("ORV_SEARCH_RO_POOL");
  std::size_t size =
      read_pool_size(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
  for (std::size_t i = 0; i < size; ++i) {
    auto reader = db::Database::new_memory_readonly(path_text(memory_path, "memory.db"));
    if (!reader) {
      line(fmt::format("[qo daemon] memory search: read-only handle open failed ({})",
                       reader.error().chain()));
      // The first failure ends the opening but keeps the handles already made: with size 3 and a
      // failing third, the pool has 2. Only a failure on the first leaves it empty, and searches
      // then use the writer.
      break;
    }
    pool.push_back(*reader);
  }
  if (pool.empty())
    line("[qo daemon] memory search: no read-only handles — searches share the writer mutex");
  else
    line(fmt::format(
        "[qo daemon] memory search: read-only WAL pool active ({} handle(s) — searches never "
        "block on writes or each other)",
        pool.size()));
  return pool;
}

[[noreturn]] void panic_exit() {
  std::string what = "unknown panic";
  // std::terminate can also be reached with no exception in flight, for example when a joinable
  // std::thread is destroyed; the text then stays "unknown panic".
  if (auto error = std::current_exception()) what = util::exception_message(error);
  fmt::print(stderr, "[qo daemon] FATAL panic — exiting 99 so supervisor respawns: {}\n", what);
  std::fflush(stderr);
  // _Exit runs no atexit handlers or static destructors and need not flush streams, so the line
  // above is flushed by hand first.
  std::_Exit(99);
}

}  // namespace

fs::path choose_base_folder(std::optional<std::string_view> project_path,
                            const std::optional<fs::path>& workspace) {
  if (project_path) {
    std::error_code ec;
    (void)fs::status(*project_path, ec);
    // A missing path is reported through ec too, so a path that does not exist and one that cannot
    // be examined both fall through to the workspace.
    if (!ec) return fs::path(*project_path);
  }
  if (workspace) return *workspace;
  return config::workspace_dir();
}

bool initial_sync_due(db::Database& memory, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root / ".orv" / "workspace", ec)) return false;
  auto count = memory::count_chunks(memory);
  if (!count || *count == 0) return true;
  // Chunks without the record: a first sync that was cut short, or a file
  // written before the record was kept. The sync passes over every file
  // already in place by its watermark, so taking it up again costs little.
  auto recorded = db::initial_sync_recorded(memory);
  // A record that cannot be read counts as missing: in doubt the pass runs again.
  return !recorded || !*recorded;
}

void run_initial_sync(db::Database& memory, const fs::path& root, InitialSyncProgress& progress) {
  // Clears `running` on each way out, the early return and an exception included. Without it a
  // failed pass would be reported as still running.
  struct Ended {
    InitialSyncProgress& progress;
    ~Ended() { progress.running.store(false); }
  } ended{progress};
  progress.running.store(true);
  if (auto count = memory::count_chunks(memory); count && *count != 0)
    line(fmt::format(
        "[qo daemon] memory.db has {} chunks but its initial workspace sync never completed — "
        "resuming it...",
        *count));
  else
    line("[qo daemon] memory.db has 0 chunks — running initial workspace sync...");
  memory::sync::SyncOptions options;
  options.on_file_done = [&progress] { progress.files_done.fetch_add(1); };
  // Wraps the normal listing to learn the total before the files are worked through. The result is
  // handed on unchanged, and a failed listing leaves files_total as it was.
  options.list_files = [&progress](const fs::path& folder) {
    auto listed = project::collect_memory_files(folder);
    if (listed) progress.files_total.store(listed->size());
    return listed;
  };
  auto report = memory::sync::sync_workspace(memory, root / ".orv" / "workspace", options);
  // Returning here skips the record below, which is what makes the next start try again.
  if (!report) {
    line(fmt::format("[qo daemon] initial sync warning: {} (FTS may be empty)",
                     report.error().chain()));
    return;
  }
  // Recorded before the line, so that whoever reads the line finds the
  // record; without it the next start runs the sync again.
  if (auto recorded = db::record_initial_sync(memory); !recorded)
    line(fmt::format("[qo daemon] initial sync not recorded as complete: {}",
                     recorded.error().chain()));
  line(fmt::format("[qo daemon] initial sync complete: {} chunks indexed", report->chunks));
}

namespace {

// The worker at start-up: "worker ensured" only once a worker answers its
// ping, else the reason it does not. Runs as a background task: a worker
// that was just launched gets the bridge's 40 x 50 ms to come up, and the
// socket must not wait for that.
void ensure_worker_at_start(const fs::path& root) {
  // Returns void, so `return said(...)` both logs the reason and leaves the function.
  auto said = [](std::string_view why) {
    line(fmt::format(
        "[qo daemon] WARNING: worker::ensure failed at startup: {} — gateway BrainLoader will "
        "fall back to CLI spawn (slow)",
        why));
  };
  // Pinged before anything is launched, so a worker that already answers is left as it is.
  bool answered = static_cast<bool>(worker_ping(root));
  if (!answered) {
    if (auto launched = worker_ensure(root); !launched) return said(launched.error().chain());
    // Sleeps before each ping and stops at the first answer, so a worker that never answers costs
    // about 2 s of sleep plus the time of 40 pings.
    for (int round = 0; round < 40 && !answered; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answered = static_cast<bool>(worker_ping(root));
    }
  }
  if (!answered)
    return said("the worker was started but does not answer at .orv/worker.sock");
  line("[qo daemon] worker ensured (BrainLoader fast-path available at .orv/worker.sock)");
}

}  // namespace

// "/p/.orv/workspace" gives "/p", while "/p/workspace" comes back unchanged because its parent is
// neither ".orv" nor ".qo".
fs::path project_root_from_workspace(const fs::path& folder) {
  if (folder.filename() != "workspace") return folder;
  auto parent = folder.parent_path();
  if (parent == folder || (parent.filename() != ".orv" && parent.filename() != ".qo"))
    return folder;
  auto grand = parent.parent_path();
  // A relative ".orv/workspace" has an empty grandparent, which could not serve as a root path, so
  // the folder itself is returned.
  if (grand == parent || grand.empty()) return folder;
  return grand;
}

std::size_t read_pool_size(std::optional<std::string_view> setting) {
  constexpr std::size_t kDefault = 3;
  if (!setting) return kDefault;
  std::string_view text = *setting;
  // from_chars does not accept a leading plus, so one is taken off first: "+4" gives 4, and "++4"
  // falls back to 3.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kDefault;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "4x" stops early and "-1" is no unsigned number, so both give
  // 3.
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  if (value == 0) return 1;
  // Large values are clamped as long as they fit 64 bits: 12 gives 8, but a number too big for
  // uint64 was already turned into 3 above.
  return value > 8 ? 8 : static_cast<std::size_t>(value);
}

void apply_reranker_settings(const config::memory_config::DaemonConfig& config) {
  // Switching the reranker off does not end the function; the model setting below is still
  // applied.
  if (util::ascii_iequals(trim_ascii(config.reranker), "off")) {
    env::set("ORV_MEMORY_RERANKER", "0");
    line("[qo daemon] reranker disabled via memory.toml (reranker = \"off\")");
  }
  // A value already in the environment wins over memory.toml. A blank or "bge-base" model leaves
  // the variable unset.
  if (!env::get("ORV_MEMORY_RERANK_MODEL")) {
    auto model = trim_ascii(config.rerank_model);
    if (!model.empty() && model != "bge-base") {
      env::set("ORV_MEMORY_RERANK_MODEL", model);
      line(fmt::format("[qo daemon] rerank model: {} (memory.toml)", model));
    }
  }
}

void install_panic_hook() { std::set_terminate(panic_exit); }

Status run_daemon(const std::optional<fs::path>& workspace) {
  // Before any task starts: tasks may still use OpenSSL while the daemon exits.
  util::init_crypto_without_exit_cleanup();
  if (debug_on()) line("[qo daemon] starting...");

  std::error_code ec;
  // A working directory that cannot be determined, such as a deleted one, only means that no .env
  // is looked for; the overload with ec does not throw for it.
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd.clear();
  // Loaded before ORV_PROJECT_PATH is read, so a .env can supply it and the settings read later.
  // The "starting" line above is decided without that file.
  if (!cwd.empty())
    if (auto env_file = dotenv::find_upwards(cwd, {})) dotenv::load_file(*env_file / ".env");

  install_panic_hook();
  const auto project_path = env::get("ORV_PROJECT_PATH");
  const fs::path base = choose_base_folder(
      project_path ? std::optional<std::string_view>(*project_path) : std::nullopt, workspace);
  memory::embeddings::init_ort_env("[qo daemon]", debug_on());

  const fs::path root = project_root_from_workspace(base);
  if (!fs::exists(root, ec)) {
    line(fmt::format("Project root not found: {}", root.string()));
    line("Run: qo bootstrap");
    return {};
  }
  // The start line goes to the project's own log, whatever folder the
  // daemon was started from.
  if (auto logged = append_start_line(root); !logged)
    line(fmt::format("[qo daemon] warning: could not redirect stderr to system.log: {}",
                     logged.error().chain()));

  // Taken before memory.db is opened or the socket bound, so a second daemon for the same project
  // stops here without touching either.
  auto lock = acquire_lock(root / ".orv");
  if (!lock) return fail(lock.error());
  // Caught from here on, so that a stop asked for while the databases are
  // prepared still ends in the graceful shutdown.
  auto signals = TerminationSignals::listen();

  const fs::path memory_path = root / "memory.db";
  if (debug_on()) line(fmt::format("[qo daemon] opening memory.db at {}...", memory_path.string()));
  auto memory = db::Database::new_memory(path_text(memory_path, "memory.db"));
  if (!memory) return fail(memory.error());

  copy_self_principal(root, **memory);
  move_memory_rows_once(root, **memory);

  namespace mc = config::memory_config;
  auto loaded = mc::MemoryConfig::load();
  // A configuration that does not load, or one without a [daemon] table, falls back to default
  // values and does not stop the start.
  const mc::MemoryConfig settings = loaded ? *loaded : mc::MemoryConfig{};
  const mc::DaemonConfig daemon_config = settings.daemon.value_or(mc::DaemonConfig{});

  const fs::path socket_path = lock->socket_path();
  // A bind failure returns before the first start_background call below, so none of those tasks is
  // left running behind the error.
  auto listener = Listener::bind(socket_path);
  if (!listener)
    return fail(listener.error().context(
        fmt::format("failed to bind IPC endpoint at {}", socket_path.string())));
  line(fmt::format("[qo daemon] running (flush every {}s, socket at {})",
                   daemon_config.flush_interval_secs, socket_path.string()));

  // Has to come before open_core, which looks for the current name only and would otherwise return
  // null for a project that still has the old file.
  rename_legacy_core_db(root);
  auto core = open_core(root);
  if (core)
    if (auto recorded = record_version(*core); !recorded && debug_on())
      line(fmt::format("[qo daemon] version row not written: {}", recorded.error().chain()));

  // Background tasks capture `root` and the paths by value, so they hold no reference into this
  // function's frame.
  TaskSet::start_background([root] { ensure_worker_at_start(root); });
  // From a minute on, a worker that stops answering is started again.
  TaskSet::start_background([root] { worker_watchdog_task(root); });

  apply_reranker_settings(daemon_config);
  spawn_embed_idle_unloader(daemon_config.model_idle_secs);
  spawn_reranker_idle_unloader(daemon_config.model_idle_secs);
  memory::embeddings::refresh_embed_model(db::core_db_path(root), memory_path);
  TaskSet::start_background([memory_path] { model_warmup_task(memory_path); });
  TaskSet::start_background([memory_path] { vector_cache_task(memory_path); });

  auto state = std::make_shared<DaemonState>();
  state->root = root;
  state->memory_db = *memory;
  // Opened after the writer, because a read-only connection cannot create the file it reads.
  state->read_pool = open_read_pool(memory_path);
  state->core_db = core;
  state->memory_config = std::make_shared<const mc::MemoryConfig>(settings);
  state->prompt_stores.intent_results = std::make_shared<prompt_hook::IntentSignalCache>();
  state->started = std::chrono::steady_clock::now();

  install_prompt_hook();

  // Indexed while the socket serves: searches answer from what is there so
  // far and `status` tells the progress.
  if (initial_sync_due(**memory, root)) {
    state->initial_sync.running.store(true);
    // The captured shared_ptr keeps the writer handle and the progress counters alive for as long
    // as the sync runs, even past the end of this function.
    TaskSet::start_background(
        [state, root] { run_initial_sync(*state->memory_db, root, state->initial_sync); });
  }

  // Blocks here for the daemon's working life; what follows is the shutdown.
  run_task_set(*listener, state, std::move(signals));

  // The socket files go while the lock is still held. Released first, the lock could be taken by a
  // new daemon whose fresh socket this call would then delete.
  listener->remove_files();
  lock->release();
  return {};
}

}  // namespace orv::daemon
