// The daemon's command table and the ways its commands run; see
// dispatcher.h.
#include "daemon/dispatcher.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "brand/brand_stack.h"
#include "daemon/flush_command.h"
#include "daemon/handlers.h"
#include "daemon/line_protocol.h"
#include "daemon/queue_commands.h"
#include "daemon/search_command.h"
#include "util/exception_text.h"
#include "util/json_instances.h"

namespace orv::daemon {
namespace {

constexpr std::string_view kBrandReason = "brand_mode_requires_member_principal";

// Every command, in the order the table lists them. The handler commands'
// bodies are found through handlers.h; the others belong to the daemon.
constexpr std::array<CommandEntry, 26> kCommands{{
    {"flush", Runs::blocking_pool},
    {"evict", Runs::awaited},
    {"prompt", Runs::prompt},
    {"status", Runs::in_place},
    {"search", Runs::awaited},
    {"context", Runs::in_place},
    {"open_loops", Runs::in_place},
    {"page_match", Runs::in_place},
    {"turn_events", Runs::blocking_pool},
    {"extract_now", Runs::immediate},
    {"memory_edit", Runs::in_place},
    {"entity_page", Runs::in_place},
    {"memory_render", Runs::in_place},
    {"memory_queues", Runs::blocking_pool},
    {"library_match", Runs::blocking_pool},
    {"runtime_status", Runs::in_place},
    {"interview_next", Runs::in_place},
    {"interview_skip", Runs::in_place},
    {"page_fill_plan", Runs::blocking_pool},
    {"mem-swap-start", Runs::blocking_pool},
    {"entities_ranked", Runs::in_place},
    {"memory_pin_text", Runs::in_place},
    {"interview_answer", Runs::in_place},
    {"mem-brain-status", Runs::in_place},
    {"mem-health-history", Runs::in_place},
    {"interview_mark_answered", Runs::in_place},
}};

struct PromptSlot {
  std::mutex mu;
  PromptHandler handler;
};

PromptSlot& prompt_slot() {
  static PromptSlot* slot = new PromptSlot();  // detached prompt runs may outlive exit
  return *slot;
}

PromptHandler installed_prompt_handler() {
  auto& slot = prompt_slot();
  std::lock_guard lock(slot.mu);
  return slot.handler;
}

void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

}  // namespace

const CommandEntry* find_command(std::string_view cmd) {
  if (cmd.size() < 5 || cmd.size() > 23) return nullptr;
  for (const auto& c : kCommands)
    if (c.name.size() == cmd.size() && c.name == cmd) return &c;
  return nullptr;
}

std::optional<nlohmann::json> brand_refusal(std::string_view cmd, const nlohmann::json& request) {
  auto refusal = brand_mode_refusal(cmd, request, brand::is_brand_stack());
  if (refusal) log_line(fmt::format("[brand-guard] refused `{}`: {}\n", cmd, kBrandReason));
  return refusal;
}

std::optional<std::string> slow_command_line(std::string_view cmd,
                                             std::chrono::nanoseconds elapsed) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  if (ms <= 999) return std::nullopt;
  return fmt::format("[daemon-slow] `{}` took {}ms\n", cmd, ms);
}

void install_prompt_handler(PromptHandler handler) {
  auto& slot = prompt_slot();
  std::lock_guard lock(slot.mu);
  slot.handler = std::move(handler);
}

nlohmann::json run_prompt(const PromptHandler& handler, const nlohmann::json& request,
                          const StatePtr& state, std::chrono::milliseconds limit) {
  // The run keeps its own copies, so that an abandoned one can finish
  // whenever it does without touching this connection.
  auto done = std::make_shared<std::promise<nlohmann::json>>();
  auto reply = done->get_future();
  try {
    std::thread([handler, request, state, done] {
      try {
        done->set_value(handler(request, state));
      } catch (...) {
        done->set_value(panic_reply("prompt", util::exception_message(std::current_exception())));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return panic_reply("prompt", e.what());
  }
  if (reply.wait_for(limit) == std::future_status::ready) return reply.get();
  log_line(fmt::format(
      "[hook-prompt] OUTER budget exceeded ({}ms) — returning a PARTIAL note instead of memories "
      "(client budgets: gateway 3s / Cursor hook 5s)\n",
      limit.count()));
  return success_reply(nlohmann::json{
      {"additional_context", partial_recall_banner("handler-budget", false)},
      {"recall_degraded", "handler-budget"},
  });
}

nlohmann::json dispatch(const nlohmann::json& request, std::string_view cmd,
                        const StatePtr& state) {
  const CommandEntry* entry = find_command(cmd);
  if (!entry) return failure_reply(fmt::format("unknown command: {}", cmd));
  try {
    switch (entry->runs) {
      case Runs::in_place:
        if (const HandlerCommand* h = find_handler_command(cmd))
          return run_handler_blocking(*h, request, *state);
        break;
      case Runs::prompt:
        if (auto handler = installed_prompt_handler()) return run_prompt(handler, request, state);
        break;
      case Runs::awaited:
        if (cmd == "search") return handle_search(request, state);
        [[fallthrough]];
      case Runs::blocking_pool:
      case Runs::immediate:
        if (auto reply = run_flush_commands(cmd, request, state)) return *reply;
        if (auto reply = run_queue_commands(cmd, request, state)) return *reply;
        // The bodies of the other commands arrive with their subsystems.
        break;
    }
  } catch (...) {
    return panic_reply(cmd, util::exception_message(std::current_exception()));
  }
  return not_available_reply(cmd);
}

}  // namespace orv::daemon
