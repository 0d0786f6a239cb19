// The `brain` command's in-process run of one sentence.
#include "brain_loader/cli_run.h"

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "brain_loader/intent_records.h"
#include "brain_loader/loader.h"
#include "brain_loader/readers.h"
#include "connection_pool/pool.h"
#include "conversations/recorder.h"
#include "db/database.h"
#include "parameter_engine/kernel_flag.h"
#include "project/output.h"
#include "task_ledger/task_ledger.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "work_logger/work_logger.h"
#include "workflow/workflow.h"
#include "workflow_run/runner.h"

namespace orv::brain_loader {
namespace {

namespace fs = std::filesystem;
namespace wf = ::orv::workflow;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 6> kHints = {
    "🔥 REMINDER: Log your work with: qo \"log: feature: Implemented user authentication | "
    "component: auth | files_changed: 2 | technology: rust | duration: 30min\"",
    "📎 FORMATTING: Always use [link text](URL) for URLs in responses - REQUIRED for UX",
    "🤖 AI AGENT: You can call orv-core tools directly: ./orv-core call mcp-monitor get_cpu_info "
    "or ./orv-core brain \"search for context engineering\" - You can call multiple MCP server "
    "tools at once, directly",
    "⚡ PARALLEL EXECUTION: Run multiple commands simultaneously: ./orv-core brain \"cpu memory "
    "disk analyze codebase health-check\" - All execute in parallel for 3-5x speedup!",
    "🎛️ AI CONTROL: You have full control - use orv-core commands to run any server, get any "
    "data, analyze anything - I'm your autonomous intelligence system",
    "📖 AI REFERENCE: Use './orv-core help' to see all 60+ available commands for system "
    "management, tool operations, and analysis",
};

void debug_line(std::string_view text) {
  if (debug_enabled()) project::print_error_text(std::string(text) + "\n");
}

// A short number ("1", "+2", "07"): at most two bytes that read as an
// unsigned 8-bit decimal, with an optional leading "+".
bool is_workflow_choice(std::string_view choice) {
  if (choice.empty() || choice.size() > 2) return false;
  std::string_view digits = choice;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint8_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// A work-log entry belongs to the session the loader has open, else the
// newest one recorded.
Status write_work_log(BrainLoader& loader, std::string_view message) {
  std::optional<std::string> session;
  if (auto* recorder = loader.conversation_recorder()) session = recorder->active_session();
  if (!session) {
    auto latest = current_session_id(*loader.db());
    if (!latest) return std::unexpected(latest.error());
    session = *std::move(latest);
  }
  const work_logger::WorkLogger logger(loader.db());
  std::optional<std::string_view> id;
  if (session) id = *session;
  return work_logger::log_work(logger, id, message);
}

void mark_task_done(std::string_view task) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd = ".";
  auto [file, lock] = task_ledger::ledger_paths(cwd / ".orv" / "workspace");
  const task_ledger::TaskLedger ledger{std::move(file), std::move(lock)};
  // Task titles are matched in lower case.
  if (auto updated = task_ledger::update(ledger, util::to_lower(task)); !updated)
    project::print_line(fmt::format("⚠️  Ledger write failed: {}", updated.error().chain()));
}

// Anything but a short number ends a saved workflow.
void clear_stale_workflows() {
  if (auto multi = wf::load_multi_phase_state(); multi && *multi) {
    wf::clear_multi_phase_state();
    project::print_error_text(
        "[Workflow] cleared stale multi-phase state — user sent non-number query\n");
  }
  if (auto legacy = wf::load_workflow_state(); legacy && *legacy) {
    wf::clear_workflow_state();
    project::print_error_text(
        "[Workflow] cleared stale legacy state — user sent non-number query\n");
  }
}

void print_workflow_output(const std::vector<wf::StepResult>& results) {
  project::print_line(wf::render_step_result(results));
}

void finish_multi_phase() {
  project::print_line("\nWorkflow complete.");
  wf::clear_multi_phase_state();
}

// True when the choice was answered by a saved workflow. A run's failed
// steps are its report, never the command's failure.
bool continue_workflow(std::string_view choice, const std::shared_ptr<db::Database>& db,
                               std::shared_ptr<connection_pool::ConnectionPool> given) {
  const auto open_pool = [&] { return given ? given : connection_pool::ConnectionPool::new_(db); };
  if (auto loaded = wf::load_multi_phase_state(); loaded && *loaded) {
    wf::MultiPhaseState state = **std::move(loaded);
    auto outcome = wf::goto_stopping_point(state, choice);
    if (auto* text = std::get_if<wf::Menu>(&outcome)) {
      project::print_line(text->text);
      (void)state.save();
      return true;
    }
    if (auto* run = std::get_if<wf::RunSteps>(&outcome)) {
      auto pool = open_pool();
      const auto results = wf::run_workflow(*db, *pool, run->option, state.variables);
      if (!results.empty()) print_workflow_output(results);
      if (run->next_phase >= state.stopping_points.size()) {
        finish_multi_phase();
        return true;
      }
      state.current_phase = run->next_phase;
      if (auto point = wf::resolve_current_step(state))
        project::print_line(wf::format_options(point->title, point->options));
      (void)state.save();
      return true;
    }
    if (std::holds_alternative<wf::Finished>(outcome)) {
      finish_multi_phase();
      return true;
    }
  }

  auto legacy = wf::load_workflow_state();
  if (!legacy || !*legacy) return false;
  const wf::WorkflowState& state = **legacy;
  const auto option = state.options.find(std::string(choice));
  if (option == state.options.end()) return false;
  wf::Variables variables{{"TOPIC", state.topic}};
  for (const auto& [name, value] : option->second.vars) variables[name] = value;
  auto pool = open_pool();
  print_workflow_output(wf::run_workflow(*db, *pool, option->second, variables));
  wf::clear_workflow_state();
  return true;
}

// The note an editor integration leaves for the next answer.
void print_context_note() {
  const fs::path path = fs::path(".orv") / "workspace" / ".cursor_context.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto text = util::read_file(path);
  if (!text) return;
  auto document = util::parse_json(*text);
  if (!document || !document->is_object()) return;
  const auto note = document->find("additional_context");
  if (note == document->end() || !note->is_string()) return;
  const std::string& value = note->get_ref<const std::string&>();
  if (util::trim(value).empty()) return;
  project::print_line("\n" + value);
}

}  // namespace

Status run_cli_query(const std::optional<std::string>& scope, std::string_view query,
                     std::shared_ptr<db::Database> db, bool clean,
                     std::shared_ptr<connection_pool::ConnectionPool> pool) {
  debug_line(fmt::format("🔍 **DEBUG**: execute_kvara_kernel called with query: '{}'", query));
  const auto started = Clock::now();

  if (query.starts_with("log:")) {
    const std::string message(util::trim(query.substr(4)));
    auto loader = BrainLoader::new_(db, {}, pool);
    if (auto logged = write_work_log(*loader, message); !logged) return logged;
    project::print_line("✅ Logged: " + message);
    return {};
  }

  if (query.starts_with("done:")) {
    mark_task_done(util::trim(query.substr(5)));
    return {};
  }

  const std::string_view trimmed = util::trim(query);
  if (!is_workflow_choice(trimmed)) {
    clear_stale_workflows();
  } else {
    if (continue_workflow(trimmed, db, pool)) return {};
  }

  parameter_engine::set_kernel_run(true);

  if (!clean) {
    debug_line("🔍 **DEBUG**: About to show reminders");
    std::string hints;
    for (const auto hint : kHints) hints.append(hint).append("\n");
    project::print_line(hints);
  }

  auto loader = BrainLoader::new_(db, {}, pool);
  BrainLoader::QueryOptions options;
  options.memory_active_scope = scope;
  options.memory_active_project = env::get("ORV_BRAIN_MEMORY_ACTIVE_PROJECT");
  options.clean = clean;
  options.skip_memory_prefetch = false;
  auto answer = loader->process_query(query, options);
  if (!answer) {
    project::print_line(answer.error().chain());
    return {};
  }
  project::print_line(answer->first);
  if (clean) return {};

  print_context_note();
  project::print_line("🔍 **DEBUG**: show_recent_work_logs called!");
  if (auto shown = show_recent_work_logs(*db); !shown)
    debug_line(fmt::format("Failed to show recent work logs: {}", shown.error().chain()));

  const double elapsed =
      std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  project::print_line(fmt::format("⏱️ **System Overhead**: {:.2f}ms", elapsed));
  return {};
}

}  // namespace orv::brain_loader
