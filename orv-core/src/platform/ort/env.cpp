// The process-wide ONNX Runtime environment and the global pool's thread
// hooks.
#include "ort/env.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "ort/c_api.h"
#include "ort/library.h"

// The runtime's own log is kept to fatal messages: every failure reaches the
// caller as a Result with the runtime's text, and stray log lines would mix
// into the diagnostics orv writes itself.
namespace orv::ort {
namespace {

struct Cell {
  std::mutex mutex;
  const Library* lib = nullptr;
  OrtEnv* env = nullptr;  // never released: it lives as long as the process
  bool global_pool = false;
  int threads = 0;
};

Cell& cell() {
  static Cell* c = new Cell;  // outlives every static that might still run sessions at exit
  return *c;
}

std::atomic<std::size_t> g_threads_started{0};

// The pool's workers as ordinary threads of this process.
c::ThreadHandle start_pool_thread(void*, c::ThreadWorkerFn worker, void* param) {
  auto* t = new (std::nothrow) std::thread([worker, param] { worker(param); });
  if (t != nullptr) g_threads_started.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<c::ThreadHandle>(t);
}

void join_pool_thread(c::ThreadHandle handle) {
  auto* t = reinterpret_cast<std::thread*>(const_cast<OrtCustomHandleType*>(handle));
  if (t == nullptr) return;
  if (t->joinable()) t->join();
  delete t;
}

struct ThreadingOptions {
  const c::Api& api;
  OrtThreadingOptions* p = nullptr;
  ~ThreadingOptions() { api.ReleaseThreadingOptions(p); }
};

}  // namespace

Result<CommitResult> commit_environment(const Library& lib, const ThreadPoolSettings& settings,
                                        const std::string& log_id) {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.env != nullptr) {
    if (c.global_pool) return CommitResult{EnvCommit::PoolAlreadyCommitted, c.threads};
    return CommitResult{EnvCommit::EnvironmentWithoutPool, 0};
  }
  const c::Api& api = lib.api();
  ThreadingOptions tp{api};
  if (auto s = check(api, api.CreateThreadingOptions(&tp.p)); !s) return std::unexpected(s.error());
  if (auto s = check(api, api.SetGlobalIntraOpNumThreads(tp.p, settings.intra_op_threads)); !s)
    return std::unexpected(s.error());
  if (auto s = check(api, api.SetGlobalInterOpNumThreads(tp.p, 1)); !s) return std::unexpected(s.error());
  if (auto s = check(api, api.SetGlobalSpinControl(tp.p, settings.allow_spinning ? 1 : 0)); !s)
    return std::unexpected(s.error());
  if (settings.thread_hooks) {
    if (auto s = check(api, api.SetGlobalCustomCreateThreadFn(tp.p, &start_pool_thread)); !s)
      return std::unexpected(s.error());
    if (auto s = check(api, api.SetGlobalCustomThreadCreationOptions(tp.p, nullptr)); !s)
      return std::unexpected(s.error());
    if (auto s = check(api, api.SetGlobalCustomJoinThreadFn(tp.p, &join_pool_thread)); !s)
      return std::unexpected(s.error());
  }
  OrtEnv* env = nullptr;
  if (auto s = check(api, api.CreateEnvWithGlobalThreadPools(c::kLogFatal, log_id.c_str(), tp.p, &env)); !s)
    return std::unexpected(s.error());
  c.lib = &lib;
  c.env = env;
  c.global_pool = true;
  c.threads = settings.intra_op_threads;
  return CommitResult{EnvCommit::Committed, c.threads};
}

Result<ProcessEnv> process_environment(const Library& lib) {
  Cell& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.env == nullptr) {
    OrtEnv* env = nullptr;
    if (auto s = check(lib.api(), lib.api().CreateEnv(c::kLogFatal, "orv", &env)); !s)
      return std::unexpected(s.error());
    c.lib = &lib;
    c.env = env;
    c.global_pool = false;
  }
  if (c.lib != &lib) return fail("ONNX Runtime is already in use from " + c.lib->path().string());
  return ProcessEnv{c.env, c.global_pool};
}

std::size_t pool_threads_started() { return g_threads_started.load(std::memory_order_relaxed); }

}  // namespace orv::ort
