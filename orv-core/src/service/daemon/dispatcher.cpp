// The daemon's command table and the ways its commands run; see
// dispatcher.h.
#include "daemon/dispatcher.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "brand/brand_stack.h"
#include "daemon/blocking_pool.h"
#include "daemon/flush_command.h"
#include "daemon/kept_threads.h"
#include "daemon/model_swap.h"
#include "daemon/queue_commands.h"
#include "daemon/search_command.h"
#include "daemon/status.h"
#include "daemon/worker_ensure.h"
#include "daemon_link/line_protocol.h"
#include "prompt_hook/partial_banner.h"
#include "prompt_hook/prompt_hook.h"
#include "util/exception_text.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

// Turns a request's name into a row of one constant table, and the row into a reply, either as a
// JSON value (dispatch) or as an encoded line (dispatch_line). In dispatch a row's step has the
// first say and its handler the second; an exception out of either becomes a panic reply. The
// prompt row takes a longer way: it copies a handler out of a process-wide slot guarded by a
// mutex, and run_prompt runs it on another thread while waiting for a limited time. dispatch does
// not apply the brand guard, so callers ask brand_refusal first.
constexpr std::string_view kBrandReason = "brand_mode_requires_member_principal";

using Reply = std::optional<nlohmann::json>;

// One write call and no check of its result: a log line that fails or is cut short never changes a
// reply. Callers supply the line feed.
void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

// Declared ahead of its definition because the prompt row's lambda in the table calls it.
PromptHandler installed_prompt_handler();

// The request rows. A row whose handler is still null keeps its name known
// (answering "not available") rather than unknown.
constexpr auto kCommands = std::to_array<CommandEntry>({
    {"flush", Runs::blocking_pool, nullptr,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply { return flush_command(r, *s); }},
    {"evict", Runs::awaited, nullptr,
     [](const nlohmann::json& r, const StatePtr&) -> Reply { return evict_command(r); }},
    {"prompt", Runs::prompt, nullptr,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply {
       // The slot is read on each request. An empty one gives nothing, which dispatch turns into
       // the "not available" reply.
       if (auto handler = installed_prompt_handler()) return run_prompt(handler, r, s);
       return std::nullopt;
     },
     BrandGuard::refused},
    {"status", Runs::in_place, nullptr,
     [](const nlohmann::json&, const StatePtr& s) -> Reply { return handle_status(*s); },
     BrandGuard::open, /*quick=*/true},
    {"search", Runs::awaited, nullptr,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply { return handle_search(r, s); },
     BrandGuard::member_principal, /*quick=*/false,
     [](const nlohmann::json& r, const StatePtr& s) -> std::optional<Result<std::string>> {
       return search_reply_line(r, s);
     }},
    {"context", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"open_loops", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"page_match", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"turn_events", Runs::blocking_pool, nullptr,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply {
       return turn_events_command(r, *s);
     }},
    {"extract_now", Runs::immediate, nullptr,
     [](const nlohmann::json&, const StatePtr&) -> Reply { return extract_now_command(); },
     BrandGuard::open, /*quick=*/true},
    {"memory_edit", Runs::in_place, nullptr, nullptr},
    {"entity_page", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"memory_render", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"memory_queues", Runs::blocking_pool, nullptr,
     [](const nlohmann::json&, const StatePtr& s) -> Reply { return memory_queues_command(*s); },
     BrandGuard::refused},
    {"library_match", Runs::blocking_pool, &library_match_step,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply {
       return library_match_command(r, *s);
     },
     BrandGuard::refused},
    {"runtime_status", Runs::in_place, nullptr, nullptr},
    {"interview_next", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"interview_skip", Runs::in_place, nullptr, nullptr},
    {"page_fill_plan", Runs::blocking_pool, &page_fill_plan_step,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply {
       return page_fill_plan_command(r, *s);
     },
     BrandGuard::refused},
    {"mem-swap-start", Runs::blocking_pool, nullptr,
     [](const nlohmann::json& r, const StatePtr& s) -> Reply {
       return mem_swap_start_command(r, *s,
                                     [](const MemSwapInput& in) { return mem_swap_start(in); });
     }},
    {"entities_ranked", Runs::in_place, nullptr, nullptr, BrandGuard::refused},
    {"memory_pin_text", Runs::in_place, nullptr, nullptr},
    {"interview_answer", Runs::in_place, nullptr, nullptr},
    {"mem-brain-status", Runs::in_place, nullptr, nullptr},
    {"mem-health-history", Runs::in_place, nullptr, nullptr},
    {"interview_mark_answered", Runs::in_place, nullptr, nullptr},
});

// The shortest and longest names: anything outside is unknown at once.
constexpr auto kNameLengths = [] {
  // Both bounds start from the first row, so the table must not be empty. They are worked out at
  // compile time, so a row with a longer or shorter name widens them by itself.
  std::pair<std::size_t, std::size_t> bounds{kCommands.front().name.size(),
                                             kCommands.front().name.size()};
  for (const auto& c : kCommands) {
    bounds.first = std::min(bounds.first, c.name.size());
    bounds.second = std::max(bounds.second, c.name.size());
  }
  return bounds;
}();

nlohmann::json not_available_reply(std::string_view cmd) {
  return daemon_link::failure_reply(fmt::format("{} is not available in this build", cmd));
}

struct PromptSlot {
  std::mutex mu;
  PromptHandler handler;
};

PromptSlot& prompt_slot() {
  static PromptSlot* slot = new PromptSlot();  // detached prompt runs may outlive exit
  return *slot;
}

// Returns a copy made under the lock. The handler then runs without the lock, and a later install
// leaves a run that has already started alone.
PromptHandler installed_prompt_handler() {
  auto& slot = prompt_slot();
  std::lock_guard lock(slot.mu);
  return slot.handler;
}

}  // namespace

std::span<const CommandEntry> commands() { return kCommands; }

const CommandEntry* find_command(std::string_view cmd) {
  // The bounds are now 5 ("flush") and 23 ("interview_mark_answered"): "stat" ends here, while
  // "Status" passes and fails the comparison below.
  if (cmd.size() < kNameLengths.first || cmd.size() > kNameLengths.second) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == cmd.size() && c.name == cmd) return &c;
  return nullptr;
}

bool answers_at_once(std::string_view cmd) {
  const CommandEntry* entry = find_command(cmd);
  // An unknown name and a row with neither step nor handler need only a failure reply built. Once
  // such a row gets a body it stops answering at once, unless it is also marked quick.
  return !entry || entry->quick || (!entry->step && !entry->handler);
}

std::optional<nlohmann::json> brand_refusal(std::string_view cmd, const nlohmann::json& request) {
  const CommandEntry* entry = find_command(cmd);
  // An unknown name counts as open, so that it goes on to dispatch and gets the "unknown command"
  // reply instead of a refusal.
  auto refusal = brand_mode_refusal(entry ? entry->brand : BrandGuard::open, request,
                                    brand::is_brand_stack());
  if (refusal) log_line(fmt::format("[brand-guard] refused `{}`: {}\n", cmd, kBrandReason));
  return refusal;
}

std::optional<std::string> slow_command_line(std::string_view cmd,
                                             std::chrono::nanoseconds elapsed) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // The cast above drops the fraction, so 999.999 ms counts as 999 and gives no line, while 1000
  // ms gives one.
  if (ms <= 999) return std::nullopt;
  return fmt::format("[daemon-slow] `{}` took {}ms\n", cmd, ms);
}

// Replaces the handler for later requests. Installing an empty one makes the prompt command
// unavailable again.
void install_prompt_handler(PromptHandler handler) {
  auto& slot = prompt_slot();
  std::lock_guard lock(slot.mu);
  slot.handler = std::move(handler);
}

void install_prompt_hook() {
  install_prompt_handler([](const nlohmann::json& request, const StatePtr& state) {
    // The host is built on the prompt's own thread, which holds `state` for
    // as long as the hook runs (also when run_prompt stopped waiting).
    prompt_hook::HookHost host{state->prompt_stores};
    host.root = state->root;
    host.memory_db = state->memory_db;
    host.core_db = state->core_db;
    host.memory_config = state->memory_config;
    // Captures the state pointer by value, so this callback keeps the state alive by itself and
    // does not lean on the `state` parameter.
    host.pick_reader = [state] { return state->reader(); };
    host.post_blocking = [](std::function<void()> job) { return blocking_pool().post(std::move(job)); };
    host.ensure_worker = [](const std::filesystem::path& root) { return worker_ensure(root); };
    return prompt_hook::handle_prompt_hook(request, host);
  });
}

nlohmann::json run_prompt(const PromptHandler& handler, const nlohmann::json& request,
                          const StatePtr& state, std::chrono::milliseconds limit) {
  // The run keeps its own copies, so that an abandoned one can finish
  // whenever it does without touching this connection.
  auto done = std::make_shared<std::promise<nlohmann::json>>();
  // A future taken from a promise does not block when destroyed, unlike one from std::async. That
  // is what lets this function return while the handler is still running.
  auto reply = done->get_future();
  try {
    run_on_kept_thread([handler, request, state, done] {
      try {
        done->set_value(handler(request, state));
      } catch (...) {
        // The handler runs on another thread, where dispatch's catch cannot reach it, so its
        // exception has to become a reply here.
        done->set_value(panic_reply("prompt", util::exception_message(std::current_exception())));
      }
    });
  } catch (const std::system_error& e) {
    // The run could not be started, so nothing will fill the promise; answer now instead of
    // waiting out the limit.
    return panic_reply("prompt", e.what());
  }
  // With the default limit, a handler that needs 2.5 s is answered in full and one that needs 3 s
  // is cut off at 2.8 s, inside the 3 s gateway budget named in the log line. A late result goes
  // into the promise that `done` still holds, where nobody reads it.
  if (reply.wait_for(limit) == std::future_status::ready) return reply.get();
  log_line(fmt::format(
      "[hook-prompt] OUTER budget exceeded ({}ms) — returning a PARTIAL note instead of memories "
      "(client budgets: gateway 3s / Cursor hook 5s)\n",
      limit.count()));
  // Sent as a success, so that the banner reaches the client as additional_context;
  // "recall_degraded" marks the recall as incomplete.
  return daemon_link::success_reply(nlohmann::json{
      {"additional_context", prompt_hook::partial_recall_banner("handler-budget", false)},
      {"recall_degraded", "handler-budget"},
  });
}

// The command's name goes to the log only; the reply carries just the exception's text.
nlohmann::json panic_reply(std::string_view cmd, std::string_view what) {
  log_line(fmt::format("[qo daemon] task panic: `{}`: {}\n", cmd, what));
  return daemon_link::failure_reply(fmt::format("task panic: {}", what));
}

nlohmann::json dispatch(const nlohmann::json& request, std::string_view cmd,
                        const StatePtr& state) {
  const CommandEntry* entry = find_command(cmd);
  if (!entry) return daemon_link::failure_reply(fmt::format("unknown command: {}", cmd));
  try {
    // The handler runs only when the step gave nothing, so it may count on the step's checks
    // having passed.
    if (entry->step)
      if (auto answer = entry->step(request)) return *std::move(answer);
    if (entry->handler)
      if (auto reply = entry->handler(request, state)) return *std::move(reply);
  } catch (...) {
    return panic_reply(cmd, util::exception_message(std::current_exception()));
  }
  // Reached by a row without a handler and also by a handler that returned nothing, such as prompt
  // with an empty slot.
  return not_available_reply(cmd);
}

Result<std::string> dispatch_line(const nlohmann::json& request, std::string_view cmd,
                                  const StatePtr& state) {
  const CommandEntry* entry = find_command(cmd);
  // Steps run only in dispatch, so a row with both a step and a line writer goes that way and
  // keeps its checks. A writer that returns nothing also falls through to dispatch.
  if (entry && entry->line && !entry->step) {
    try {
      if (auto line = entry->line(request, state)) return *std::move(line);
    } catch (...) {
      return daemon_link::encode_reply(
          panic_reply(cmd, util::exception_message(std::current_exception())));
    }
  }
  return daemon_link::encode_reply(dispatch(request, cmd, state));
}

}  // namespace orv::daemon
