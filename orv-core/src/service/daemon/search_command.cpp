// The daemon's "search" command; see search_command.h.
#include "daemon/search_command.h"

#include <fmt/format.h>
#include <poll.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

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

// Steps the watching thread keeps looking with no search running, before
// it sleeps until the next search.
constexpr std::size_t kWatchIdleSteps = 20;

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

// What a search came to: an answer of its own (a refusal, a failure, the
// empty answer to an empty query) or its hits, which are partial when
// `degraded`.
struct Outcome {
  std::optional<nlohmann::json> answer;
  Hits hits;
  bool degraded = false;
  bool principal_filtered = false;
};

Outcome answered(nlohmann::json reply) {
  Outcome o;
  o.answer = std::move(reply);
  return o;
}

// Runs the job (the connection's interrupt handle published for the
// stop) and records how it ended.
template <class Job>
void run_job(Control& control, const Job& job, const std::function<Result<Hits>(const Job&)>& body) {
  auto handle = job.db ? job.db->with([](db::Connection& c) { return c.interrupt_handle(); })
                       : sqlite::InterruptHandle{};
  {
    std::lock_guard lock(control.mu);
    control.handle = handle;
    if (control.cancelled) control.interrupt_locked();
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
        std::lock_guard lock(control.mu);
        if (control.cancelled) break;  // its own stop: answered as interrupted
      }
      if (attempt == kSearchAttempts) {
        degraded = true;
        break;
      }
    }
  } catch (...) {
    panic = util::exception_message(std::current_exception());
  }
  std::lock_guard lock(control.mu);
  control.handle = {};
  control.result = std::move(result);
  control.degraded = degraded;
  control.panic = std::move(panic);
  control.done = true;
  control.finished.notify_all();
}

// Stops the searches that run on their client's own thread, as the
// waiting thread stops one run on the pool: a look at each client every
// kWatchStep, and once one is to stop (its client gone, its limit passed),
// an interrupt every kInterruptStep until it ends. One thread for all of
// them, started with the first; it sleeps while none runs.
class SearchWatch {
 public:
  // False when the watching thread could not start: the search must then
  // be watched some other way.
  bool add(const std::shared_ptr<Control>& control, int fd, std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lock(mu_);
    if (!started_) {
      try {
        std::thread([this] { watch(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    watched_.push_back({control, fd, deadline});
    if (asleep_) wake_.notify_one();
    return true;
  }

  void remove(const std::shared_ptr<Control>& control) {
    std::lock_guard lock(mu_);
    std::erase_if(watched_, [&](const Watched& w) { return w.control == control; });
  }

 private:
  struct Watched {
    std::shared_ptr<Control> control;
    int fd;
    std::chrono::steady_clock::time_point deadline;
  };

  void watch() {
    std::unique_lock lock(mu_);
    std::size_t idle_steps = 0;
    for (;;) {
      // Searches come in runs: the thread keeps looking for a while after
      // the last one, so the next ones need not wake it.
      idle_steps = watched_.empty() ? idle_steps + 1 : 0;
      if (idle_steps > kWatchIdleSteps) {
        asleep_ = true;
        wake_.wait(lock, [this] { return !watched_.empty(); });
        asleep_ = false;
        idle_steps = 0;
      }
      bool stopping = false;
      const auto now = std::chrono::steady_clock::now();
      for (const Watched& w : watched_) {
        std::lock_guard job(w.control->mu);
        if (!w.control->cancelled && (now >= w.deadline || client_gone(w.fd))) w.control->cancelled = true;
        if (w.control->cancelled) {
          w.control->interrupt_locked();
          stopping = true;
        }
      }
      wake_.wait_for(lock, stopping ? kInterruptStep : kWatchStep);
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Watched> watched_;
  bool started_ = false;
  bool asleep_ = false;
};

SearchWatch& search_watch() {
  static SearchWatch* watch = new SearchWatch();  // its thread outlives exit
  return *watch;
}

// How the search ended, read from its control (under its lock).
Outcome outcome_of(Control& control) {
  if (control.cancelled) return answered(daemon_link::failure_reply("search failed: interrupted"));
  if (control.panic)
    return answered(
        daemon_link::failure_reply(fmt::format("search task panic: {}", *control.panic)));
  if (!control.result)
    return answered(
        daemon_link::failure_reply("search task panic: the search ended without a result"));
  if (control.degraded) {
    std::fputs("[search] every run was cut short by an interrupt sent to another search on its "
               "connection — answering the hits marked partial\n",
               stderr);
    Outcome o;
    o.degraded = true;
    if (*control.result) o.hits = std::move(**control.result);
    return o;
  }
  if (!*control.result)
    return answered(daemon_link::failure_reply(
        fmt::format("search failed: {}", control.result->error().message())));
  Outcome o;
  o.hits = std::move(**control.result);
  return o;
}

// Runs the search within the pool's places: on the calling thread when a
// place is free (no hand-off to a pool thread and back), else queued on the
// pool while this thread waits and watches.
template <class Job>
Outcome run_on_pool(const Job& job, const std::function<Result<Hits>(const Job&)>& body,
                    const SearchRun& run) {
  auto control = std::make_shared<Control>();
  BlockingPool& pool = run.pool ? *run.pool : blocking_pool();
  const int fd = run.client_fd >= 0 ? run.client_fd : ClientConnection::current();
  const auto deadline = std::chrono::steady_clock::now() + run.limit;

  if (pool.take_place()) {
    struct Place {
      BlockingPool& pool;
      ~Place() { pool.give_back_place(); }
    } place{pool};
    if (search_watch().add(control, fd, deadline)) {
      control->started = true;
      run_job(*control, job, body);
      search_watch().remove(control);
      std::lock_guard lock(control->mu);
      return outcome_of(*control);
    }
  }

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
    run_job(*control, job, body);
  });
  if (!posted)
    return answered(daemon_link::failure_reply(
        fmt::format("search task panic: {}", posted.error().message())));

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
  return outcome_of(*control);
}

// The request read, checked and run.
Outcome run_search(const nlohmann::json& request, const StatePtr& state, const SearchRun& run) {
  const nlohmann::json* payload = key(request, "payload");
  if (!payload) return answered(daemon_link::failure_reply("missing payload"));

  auto query = text_key(*payload, "query");
  if (!query || util::trim(*query).empty())
    return answered(
        daemon_link::success_reply(nlohmann::json{{"results", nlohmann::json::array()}}));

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
      return answered(daemon_link::failure_reply(
          fmt::format("principal {} is not a valid member or brand principal", p)));
    // The person's own ids and texts that are no principal id at all search
    // everything the person remembers.
    if (principal::is_valid_principal_id(p) && !p.starts_with("principal:self:")) principal = p;
  }

  if (principal) {
    if (as_of)
      return answered(
          daemon_link::failure_reply("as_of is not supported with a principal-scoped search"));
    SearchRequest job;
    job.query = std::move(*query);
    job.top_k = top_k;
    job.scope = std::move(scope);
    job.project = std::move(project);
    job.fast = fast;
    job.include_archived = include_archived;
    job.principal = std::move(principal);
    job.db = state->search_connection();
    if (!job.db) return answered(daemon_link::failure_reply("search failed: memory.db is not open"));
    Outcome o = run_on_pool<SearchRequest>(job, run.principal_body, run);
    o.principal_filtered = !o.answer;
    return o;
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
  if (!job.db) return answered(daemon_link::failure_reply("search failed: memory.db is not open"));
  return run_on_pool<RecallJob>(job, run.recall_body, run);
}

nlohmann::json reply_value(Outcome o) {
  if (o.answer) return *std::move(o.answer);
  nlohmann::json data{{"results", memory::json_value(std::span(o.hits))}};
  if (o.degraded) data["recall_degraded"] = kInterruptedReason;
  if (o.principal_filtered) data["principal_filtered"] = true;
  return daemon_link::success_reply(std::move(data));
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
  return reply_value(run_search(request, state, run));
}

Result<std::string> search_reply_line(const nlohmann::json& request, const StatePtr& state) {
  return search_reply_line(request, state, SearchRun{});
}

Result<std::string> search_reply_line(const nlohmann::json& request, const StatePtr& state,
                                      const SearchRun& run) {
  Outcome o = run_search(request, state, run);
  if (o.answer) return daemon_link::encode_reply(*o.answer);
  auto results = memory::json_value_dump(o.hits);
  // Text that is no valid UTF-8 fails in the value's writer as it would
  // have without this one.
  if (!results) return daemon_link::encode_reply(reply_value(std::move(o)));
  // The keys as the value sorts them: "data" before "ok", and inside it
  // "principal_filtered", "recall_degraded", "results".
  std::string line = "{\"data\":{";
  if (o.principal_filtered) line += "\"principal_filtered\":true,";
  if (o.degraded) {
    line += "\"recall_degraded\":\"";
    line += kInterruptedReason;
    line += "\",";
  }
  line += "\"results\":";
  line += *results;
  line += "},\"ok\":true}\n";
  return line;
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
