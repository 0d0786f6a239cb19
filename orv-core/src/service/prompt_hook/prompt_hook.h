// The prompt hook: one assistant prompt (the `prompt` command's hook event)
// turned into the context block the assistant injects before answering,
// within a handler budget of 2500 ms measured from the handler's start.
// On the way the prompt is recorded (prompt buffer, agent inbox,
// continuity turn, agent session) and the injection is left in the turn log
// and the context file.
//
// handle_prompt_hook never fails: every failure inside ends in a smaller
// reply. Several prompts run at once; they share only the host (hook_host.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history_recall/history_line.h"
#include "memory/search_result.h"
#include "prompt_hook/hook_host.h"

namespace orv::prompt_hook {

// Every wait of the handler comes out of this.
inline constexpr std::uint64_t kHandlerBudgetMs = 2500;

// 2500 less `elapsed_ms`, 0 past it.
std::uint64_t remaining_ms(std::uint64_t elapsed_ms);
// The memory search's share: the remaining time clamped to 200..1800 ms.
std::uint64_t search_budget_ms(std::uint64_t elapsed_ms);
// The history recall's wait: max(100, min(remaining, 900 when the question
// names a period, else 400)) ms.
std::uint64_t history_wait_ms(std::uint64_t elapsed_ms, bool names_period);
// Whole milliseconds from `start` to `now`, rounded down.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now);

// The project a payload's cwd maps to.
struct IdeProject {
  std::string id;
  std::string root;
  std::optional<std::string> name;
};

// One prompt's state inside the hook; owned by the handler call.
struct PromptHookContext {
  std::shared_ptr<const nlohmann::json> hook;  // the parsed hook event (null JSON when unparsable)
  std::chrono::steady_clock::time_point start;
  std::optional<std::string> turn_id;
  std::optional<std::string> scope;
  std::optional<IdeProject> ide_project;
  std::optional<std::string> project;
  std::string cleaned;
  std::vector<std::string> recent_files;
  std::vector<std::string> touched_files;
  std::string topic;
  std::string query;
  std::optional<std::string> active_scope;
  std::optional<std::string> search_project;
  std::uint64_t search_budget_ms = 0;
  std::vector<memory::SearchResult> memories;
  std::string output;
  std::optional<std::string> partial_reason;
  // Byte length of the skill suggestion (the "hook_intent" lane).
  std::size_t skill_chars = 0;
  // Set once a section wrote an <untrusted_memory> fence and the rules
  // block after it: the rules are written once per reply.
  bool fence_rules_written = false;

  std::uint64_t elapsed() const;
};

// The `prompt` command: (request, host) to the complete reply
// {"data":{"additional_context":…,"memory_recall_debug":{"active_scope":…,
// "query":…,"results":[…]},"recall_degraded":…},"ok":true}.
nlohmann::json handle_prompt_hook(const nlohmann::json& request, const HookHost& host);

// The blocking body of the history recall: the project's gateway.db (when
// its path passes the check), the core database (when given) and memory
// through `reader`; at most 3 hits. Never fails.
std::vector<history_recall::HistoryLine> history_recall_task(const std::filesystem::path& root,
                                                             const std::string& question,
                                                             std::shared_ptr<db::Database> reader,
                                                             std::shared_ptr<db::Database> core);

}  // namespace orv::prompt_hook
