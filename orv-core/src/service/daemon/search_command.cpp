// The daemon's "search" command; see search_command.h.
#include "daemon/search_command.h"

#include <fmt/format.h>
#include <poll.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>

#include "memory_search/recall.h"
#include "daemon/blocking_pool.h"
#include "daemon_link/line_protocol.h"
#include "db/database.h"
#include "memory/search_json.h"
#include "principal/principal.h"
#include "sqlite/sqlite.h"
#include "util/exception_text.h"
#include "util/text.h"

namespace orv::daemon {
namespace {

using namespace std::chrono_literals;
namespace recall = memory_search;

thread_local int t_client_fd = -1;

// How often the waiting thread looks at the client, and, once the search
// is to stop, how often it interrupts again: a search is many statements,
// and one interrupt ends only the one running.
constexpr auto kWatchStep = 50ms;
constexpr auto kInterruptStep = 5ms;

// Runs of one search before its hits are answered as partial.
constexpr int kSearchAttempts = 3;

// A key of another JSON type than wanted counts as absent.
const nlohmann::json* key(const nlohmann::json& payload, const char* name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  return it == payload.end() ? nullptr : &*it;
}

std::optional<std::string> text_key(const nlohmann::json& payload, const char* name) {
  const auto* v = key(payload, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool bool_key(const nlohmann::json& payload, const char* name) {
  const auto* v = key(payload, name);
  return v && v->is_boolean() && v->get<bool>();
}

// Only a non-negative integer counts; 0 asks for 1 and anything past 50
// for 50.
std::size_t top_k_key(const nlohmann::json& payload) {
  const auto* v = key(payload, "top_k");
  if (!v || !v->is_number_integer()) return 10;  // fractions and exponents parse as floats
  if (v->is_number_unsigned() ? false : v->get<std::int64_t>() < 0) return 10;
  const auto n = v->get<std::uint64_t>();
  return n == 0 ? 1 : (n > 50 ? 50 : static_cast<std::size_t>(n));
}

// One job's life as the waiting thread and the pool thread share it.
struct Control {
  std::mutex mu;
  std::condition_variable finished;
  bool started = false;
  bool done = false;
  bool cancelled = false;
  sqlite::InterruptHandle handle;  // valid only while the job holds its connection
  std::optional<Result<Hits>> result;
  // Every run of the search lost statements to an interrupt it did not send.
  bool degraded = false;
  std::optional<std::string> panic;

  void interrupt_locked() {
    if (handle.valid()) handle.interrupt();
  }
};

template <class Job>
nlohmann::json run_on_pool(const Job& job, const std::function<Result<Hits>(const Job&)>& body,
                           const SearchRun& run) {
  auto control = std::make_shared<Control>();
  BlockingPool& pool = run.pool ? *run.pool : blocking_pool();
  auto posted = pool.post([control, job, body] {
    {
      std::lock_guard lock(control->mu);
      if (control->cancelled) {
        control->done = true;
        control->finished.notify_all();
        return;
      }
      control->started = true;
    }
    auto handle = job.db ? job.db->with([](db::Connection& c) { return c.interrupt_handle(); })
                         : sqlite::InterruptHandle{};
    {
      std::lock_guard lock(control->mu);
      control->handle = handle;
      if (control->cancelled) control->interrupt_locked();
    }
    std::optional<Result<Hits>> result;
    std::optional<std::string> panic;
    bool degraded = false;
    try {
      // Another search stopped on the same connection can cut this one's
      // statements short too; its legs then come back with fewer rows and
      // no error. Such a run is done again; when every run was cut, the
      // hits go out marked as partial.
      for (int attempt = 1;; ++attempt) {
        const sqlite::InterruptWatch watch;
        result.emplace(body(job));
        if (!watch.interrupted()) break;
        {
          std::lock_guard lock(control->mu);
          if (control->cancelled) break;  // its own stop: answered as interrupted
        }
        if (attempt == kSearchAttempts) {
          degraded = true;
          break;
        }
      }
    } catch (...) {
      panic = util::exception_message(std::current_exception());
    }
    std::lock_guard lock(control->mu);
    control->handle = {};
    control->result = std::move(result);
    control->degraded = degraded;
    control->panic = std::move(panic);
    control->done = true;
    control->finished.notify_all();
  });
  if (!posted)
    return daemon_link::failure_reply(
        fmt::format("search task panic: {}", posted.error().message()));

  const int fd = run.client_fd >= 0 ? run.client_fd : ClientConnection::current();
  const auto deadline = std::chrono::steady_clock::now() + run.limit;
  std::unique_lock lock(control->mu);
  for (;;) {
    const auto step = control->cancelled ? kInterruptStep : kWatchStep;
    if (control->finished.wait_for(lock, step, [&] { return control->done; })) break;
    if (!control->cancelled && (std::chrono::steady_clock::now() >= deadline || client_gone(fd)))
      control->cancelled = true;
    if (control->cancelled) {
      // A job still in the queue will not start; nothing holds a
      // connection for it, so the reply need not wait.
      if (!control->started) break;
      control->interrupt_locked();
    }
  }
  if (control->cancelled) return daemon_link::failure_reply("search failed: interrupted");
  if (control->panic)
    return daemon_link::failure_reply(fmt::format("search task panic: {}", *control->panic));
  if (!control->result)
    return daemon_link::failure_reply("search task panic: the search ended without a result");
  if (control->degraded) {
    std::fputs("[search] every run was cut short by an interrupt sent to another search on its "
               "connection — answering the hits marked partial\n",
               stderr);
    nlohmann::json reply{{"recall_degraded", kInterruptedReason}};
    reply["results"] = *control->result ? memory::json_value(std::span(**control->result))
                                        : nlohmann::json::array();
    return reply;
  }
  if (!*control->result)
    return daemon_link::failure_reply(
        fmt::format("search failed: {}", control->result->error().message()));

  return nlohmann::json{{"results", memory::json_value(std::span(**control->result))}};
}

}  // namespace

Result<Hits> recall_task(const RecallJob& job) {
  recall::RecallRequest request;
  request.scope = job.scope;
  request.project = job.project;
  request.query = job.query;
  request.top_k = job.top_k;
  request.mode = job.fast ? recall::RecallMode::Fast : recall::RecallMode::Debug;
  request.top_k_explicit = true;  // browse mode: the limit is exact
  if (job.as_of) return recall::recall_as_of(*job.db, request, job.include_archived, *job.as_of);
  return recall::continuity_recall(*job.db, request, job.include_archived);
}

nlohmann::json handle_search(const nlohmann::json& request, const StatePtr& state) {
  return handle_search(request, state, SearchRun{});
}

nlohmann::json handle_search(const nlohmann::json& request, const StatePtr& state,
                             const SearchRun& run) {
  const nlohmann::json* payload = key(request, "payload");
  if (!payload) return daemon_link::failure_reply("missing payload");

  auto query = text_key(*payload, "query");
  if (!query || util::trim(*query).empty())
    return daemon_link::success_reply(nlohmann::json{{"results", nlohmann::json::array()}});

  auto scope = text_key(*payload, "scope");
  auto project = text_key(*payload, "project");
  const std::size_t top_k = top_k_key(*payload);
  const bool fast = bool_key(*payload, "fast");
  const bool include_archived = bool_key(*payload, "include_archived");
  auto as_of = text_key(*payload, "as_of");

  std::optional<std::string> principal;
  if (auto given = text_key(*payload, "principal")) {
    const std::string p(util::trim(*given));
    if ((p.starts_with("principal:member:") || p.starts_with("principal:hub:")) &&
        !principal::is_valid_member_or_hub_id(p))
      return daemon_link::failure_reply(
          fmt::format("principal {} is not a valid member or brand principal", p));
    // The person's own ids and texts that are no principal id at all search
    // everything the person remembers.
    if (principal::is_valid_principal_id(p) && !p.starts_with("principal:self:")) principal = p;
  }

  if (principal) {
    if (as_of)
      return daemon_link::failure_reply("as_of is not supported with a principal-scoped search");
    SearchRequest job;
    job.query = std::move(*query);
    job.top_k = top_k;
    job.scope = std::move(scope);
    job.project = std::move(project);
    job.fast = fast;
    job.include_archived = include_archived;
    job.principal = std::move(principal);
    job.db = state->search_connection();
    if (!job.db) return daemon_link::failure_reply("search failed: memory.db is not open");
    auto reply = run_on_pool<SearchRequest>(job, run.principal_body, run);
    if (!reply.contains("results")) return reply;
    reply["principal_filtered"] = true;
    return daemon_link::success_reply(std::move(reply));
  }

  RecallJob job;
  job.query = std::move(*query);
  job.scope = std::move(scope);
  job.project = std::move(project);
  job.as_of = std::move(as_of);
  job.top_k = top_k;
  job.fast = fast;
  job.include_archived = include_archived;
  job.db = state->search_connection();
  if (!job.db) return daemon_link::failure_reply("search failed: memory.db is not open");
  auto reply = run_on_pool<RecallJob>(job, run.recall_body, run);
  if (!reply.contains("results")) return reply;
  return daemon_link::success_reply(std::move(reply));
}

ClientConnection::ClientConnection(int fd) : previous_(t_client_fd) { t_client_fd = fd; }
ClientConnection::~ClientConnection() { t_client_fd = previous_; }
int ClientConnection::current() { return t_client_fd; }

bool client_gone(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace orv::daemon
