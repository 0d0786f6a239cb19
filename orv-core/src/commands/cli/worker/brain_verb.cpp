// The brain verb: one sentence through a fresh brain loader, on a database
// connection of the request's own where one can be opened, answered with the
// time spent building and running.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "brain_loader/loader.h"
#include "cli/worker/command_set.h"
#include "cli/worker/replies.h"
#include "cli/worker/verbs.h"
#include "db/database.h"
#include "project/output.h"
#include "util/exception_text.h"
#include "util/json_instances.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The query that sleeps past any short deadline, so callers can test theirs.
constexpr std::string_view kDeadlineProbe = "__orv_deadline_probe__";
constexpr std::chrono::seconds kProbeSleep{60};

std::uint64_t whole_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Sleeps the probe's time, waking at once when the dispatcher gives up.
json deadline_probe(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, kProbeSleep, [] { return false; });
  if (stop.stop_requested()) return call_failure("deadline probe cancelled");
  return text_reply("deadline probe completed (should not happen under short timeout_ms)");
}

// A connection of the request's own on the worker's database file; the
// worker's handle when the file has no path or cannot be opened again.
std::shared_ptr<db::Database> request_handle(const WorkerContext& ctx) {
  auto path = ctx.db->file_path();
  if (!path || path->empty()) return ctx.db;
  auto own = db::Database::open_existing(*path);
  if (own) return *std::move(own);
  project::print_error_text("[brain] own connection failed (" + own.error().message() +
                            ") — sharing the worker's handle\n");
  return ctx.db;
}

}  // namespace

std::string brain_diag_line(std::uint64_t total_ms, std::uint64_t init_ms, std::uint64_t exec_ms,
                            bool skip_prefetch, std::string_view answer) {
  return fmt::format("[brain-diag] total_ms={} init_ms={} exec_ms={} skip_prefetch={} chars={} route_done=1\n",
                     total_ms, init_ms, exec_ms, skip_prefetch, answer.size());
}

json brain_verb(const json* args, const WorkerContext& ctx, std::stop_token stop) {
  const std::string query = text_arg(args, "query").value_or("");
  if (query.empty()) return refusal("brain command requires 'query' in args");
  brain_loader::BrainLoader::QueryOptions options;
  options.clean = flag_arg(args, "clean");
  options.memory_active_scope = text_arg(args, "memory_active_scope");
  options.memory_active_project = text_arg(args, "memory_active_project");
  options.skip_memory_prefetch = flag_arg(args, "skip_memory_prefetch");
  if (query == kDeadlineProbe) return deadline_probe(std::move(stop));

  const auto total_start = Clock::now();
  const auto init_start = Clock::now();
  std::shared_ptr<brain_loader::BrainLoader> loader;
  try {
    loader = brain_loader::BrainLoader::new_(request_handle(ctx), ctx.root);
  } catch (...) {
    std::string text = util::exception_message(std::current_exception());
    if (text.empty()) text = "unknown exception";
    json reply = call_failure(text);
    reply["error"] = "BrainLoader init failed: " + text;
    return reply;
  }
  const std::uint64_t init_ms = whole_ms(init_start);
  const auto exec_start = Clock::now();
  auto answer = loader->process_query(query, options);
  if (!answer) return call_failure(answer.error().message());
  const std::uint64_t exec_ms = whole_ms(exec_start);
  const std::uint64_t total_ms = whole_ms(total_start);
  const std::string& text = answer->first;
  project::print_error_text(brain_diag_line(total_ms, init_ms, exec_ms, options.skip_memory_prefetch, text));
  json reply = text_reply(text);
  reply["timing"] = json{{"exec_ms", exec_ms}, {"init_ms", init_ms}, {"total_ms", total_ms}};
  return reply;
}

}  // namespace orv::worker
