// The prompt hook's pipeline; see prompt_hook.h.
#include "daemon/prompt_hook.h"

#include "daemon/dispatcher.h"
#include "util/json_instances.h"

namespace orv::daemon {

std::uint64_t remaining_ms(std::uint64_t elapsed) {
  return elapsed >= kHandlerBudgetMs ? 0 : kHandlerBudgetMs - elapsed;
}

std::uint64_t search_budget_ms(std::uint64_t elapsed) {
  return std::min<std::uint64_t>(1800, std::max<std::uint64_t>(200, remaining_ms(elapsed)));
}

std::uint64_t history_wait_ms(std::uint64_t elapsed, bool names_period) {
  return std::max<std::uint64_t>(
      100, std::min<std::uint64_t>(remaining_ms(elapsed), names_period ? 900 : 400));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

std::uint64_t PromptHookContext::elapsed() const {
  return elapsed_ms(start, std::chrono::steady_clock::now());
}

nlohmann::json handle_prompt_hook(const nlohmann::json&, const StatePtr&) {
  return nlohmann::json{{"ok", true},
                        {"data",
                         {{"additional_context", ""},
                          {"recall_degraded", nullptr},
                          {"memory_recall_debug",
                           {{"query", ""}, {"active_scope", nullptr},
                            {"results", nlohmann::json::array()}}}}}};
}

void install_prompt_hook() { install_prompt_handler(handle_prompt_hook); }

std::vector<history_recall::HistoryLine> history_recall_task(const std::filesystem::path&,
                                                             const std::string&,
                                                             std::shared_ptr<db::Database>,
                                                             std::shared_ptr<db::Database>) {
  return {};
}

}  // namespace orv::daemon
