// The intent stage: one sentence through the update check, the "log:"
// command, its conversation session and context, the stored intent
// mappings, and then an intent command's answer, the matched tools or the
// fallback chat server.
#include "brain_loader/intent_stage.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <system_error>
#include <utility>

#include "auto_updater/auto_updater.h"
#include "brain/presence.h"
#include "brain_loader/intent_execution.h"
#include "brain_loader/intent_records.h"
#include "brain_loader/readers.h"
#include "build_identity/build_identity.h"
#include "config/home_paths.h"
#include "conversations/recorder.h"
#include "db/database.h"
#include "memory/search_result.h"
#include "memory_cache/search_with_cache.h"
#include "project/output.h"
#include "project/paths.h"
#include "time_util/time_util.h"
#include "user_time/time_text.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/file.h"
#include "util/private_dir.h"
#include "util/text.h"
#include "work_logger/work_logger.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::brain_loader {
namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::steady_clock;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kNoIntent = "No intent found for query";
constexpr std::string_view kWorkLogPrefix = "log:";
// The workspace block's share of a sentence's context.
constexpr std::size_t kWorkspaceFileLimit = 20'000;
constexpr std::size_t kWorkspaceTotalLimit = 24'000;
constexpr std::size_t kMemoryLimit = 5;
constexpr auto kUpdateCheckInterval = std::chrono::seconds(43'200);

// What the intent-command handler says when the sentence was an intent
// command (listing, adding or removing mappings) rather than a failure.
constexpr std::array<std::string_view, 6> kManagementAnswers = {
    "📋 **INTENT MAPPINGS**",        "✅ **ADDED INTENT MAPPING**",
    "✅ **REMOVED INTENT MAPPING**", "❌ **ERROR",
    "❌ **INVALID FORMAT**",         "❌ **UNKNOWN INTENT MANAGEMENT COMMAND**"};

bool is_management_answer(std::string_view text) {
  for (auto marker : kManagementAnswers)
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

std::optional<std::string> non_empty_env(std::string_view name) {
  auto value = env::get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::uint64_t whole_ms(steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string rfc3339(system_clock::time_point at) {
  std::string text = time_util::utc_string(at);  // "%Y-%m-%d %H:%M:%S"
  if (text.size() > 10) text[10] = 'T';
  return text + "Z";
}

void write_debug_header(db::Database& db, std::string_view query) {
  if (!debug_enabled()) return;
  const auto keywords = list_intent_keywords(db);
  project::print_error_text(fmt::format(
      "🚀 **orv COMMAND TRIGGERED** (v{})\nQuery: {}\n🔍 **DEBUG**: intent_mappings count: {}\n"
      "🚀 Creating global connection pool (persists across commands)\n",
      build_identity::current().version, query, keywords ? keywords->size() : 0));
}

void start_update_check(const std::shared_ptr<db::Database>& db) {
  if (!auto_updater::auto_update_enabled()) return;
  if (!claim_update_check(update_check_marker_path(), system_clock::now())) return;
  auto_updater::refresh_update_notice(build_identity::current().version, env::get("ORV_USER_ID"),
                                      db, true);
}

// The session a work-log entry belongs to: the one this loader has open,
// else the newest one recorded.
Result<std::optional<std::string>> work_log_session(BrainLoader& loader) {
  if (auto* recorder = loader.conversation_recorder())
    if (auto active = recorder->active_session()) return active;
  return current_session_id(*loader.db());
}

Status run_work_log(BrainLoader& loader, std::string_view message) {
  auto session = work_log_session(loader);
  if (!session) return std::unexpected(session.error());
  const work_logger::WorkLogger logger(loader.db());
  std::optional<std::string_view> id;
  if (*session) id = **session;
  return work_logger::log_work(logger, id, message);
}

void end_session(conversations::ConversationRecorder& recorder, const std::string& session_id) {
  if (auto ended = recorder.end_session(session_id); !ended && debug_enabled())
    project::print_error_text(
        fmt::format("Warning: Failed to end conversation session: {}\n", ended.error().chain()));
}

// Records an answer of the stage itself (the matched tools record their
// own) and closes the session; neither failure changes the answer.
void record_answer(BrainLoader& loader, const std::optional<std::string>& session_id,
                   std::string_view query, std::string_view answer,
                   steady_clock::time_point resolution_start) {
  auto* recorder = loader.conversation_recorder();
  if (!recorder || !session_id) return;
  if (auto recorded = recorder->record_interaction(
          *session_id, query, answer, {}, whole_ms(steady_clock::now() - resolution_start));
      !recorded && debug_enabled())
    project::print_error_text(
        fmt::format("Failed to record conversation entry: {}\n", recorded.error().chain()));
  end_session(*recorder, *session_id);
}

// The designated chat server's answer to a sentence no intent matched.
std::string fallback_answer(BrainLoader& loader, std::string_view query,
                            const ExecutionContextPtr& context, bool json_mode) {
  auto found = find_fallback_server(*loader.db());
  if (!found || !*found) return std::string(kNoIntent);
  const FallbackServer& server = **found;
  const std::string arguments = json{{server.fallback_param, std::string(query)}}.dump();
  auto called = loader.execute_tool_call(server.server_name, server.fallback_tool, query, arguments,
                                         context, json_mode);
  if (!called) {
    if (debug_enabled())
      project::print_error_text(fmt::format("[LLM fallback] {}::{} failed: {}\n",
                                            server.server_name, server.fallback_tool,
                                            called.error().chain()));
    return std::string(kNoIntent);
  }
  const auto text = tool_result_text(called->first);
  if (!text) return std::string(kNoIntent);
  const std::string_view trimmed = util::trim(*text);
  if (trimmed.empty() || trimmed.find("provider_not_configured") != std::string_view::npos)
    return std::string(kNoIntent);
  return std::string(trimmed);
}

}  // namespace

fs::path update_check_marker_path() {
  std::error_code ec;
  fs::path base;
  if (auto root = auto_updater::project_root_from_exe(project::resolve_self_executable())) {
    base = *std::move(root);
  } else if (auto home = config::home_text()) {
    base = *home;
  } else if (fs::path cwd = fs::current_path(ec); !ec) {
    base = std::move(cwd);
  } else {
    base = ".";
  }
  return base / ".orv" / "last_update_check";
}

bool claim_update_check(const fs::path& marker, system_clock::time_point now) {
  if (auto text = util::read_file(marker)) {
    if (auto stored = user_time::read_rfc3339(util::trim(*text))) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *stored);
      if (age < kUpdateCheckInterval) return false;  // recent, or written in the future
    }
  }
  (void)util::create_private_dir(marker.parent_path());
  (void)util::write_file_atomically(marker, rfc3339(now));
  return true;
}

std::optional<std::string> work_log_message(std::string_view query) {
  if (!query.starts_with(kWorkLogPrefix)) return std::nullopt;
  while (query.starts_with(kWorkLogPrefix)) query.remove_prefix(kWorkLogPrefix.size());
  return std::string(util::trim(query));
}

ExecutionContextPtr build_sentence_context(BrainLoader& loader, std::string_view query,
                                           const std::optional<std::string>& session_id) {
  auto context = std::make_shared<ExecutionContext>();
  context->session_id = session_id;
  const auto scope = non_empty_env("ORV_BRAIN_MEMORY_ACTIVE_SCOPE");
  const auto project = non_empty_env("ORV_BRAIN_MEMORY_ACTIVE_PROJECT");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd.clear();
  auto presence = brain::Presence::detect(cwd);
  if (!presence) {
    project::print_error_text(fmt::format(
        "[brain_loader/intent] Presence::detect failed at cwd={} — preload skipped: {}\n",
        cwd.string(), presence.error().chain()));
    return context;
  }
  context->presence = *presence;
  if (auto block = workspace_loader::render_context(
          {workspace_loader::workspace_dir(), kWorkspaceFileLimit, kWorkspaceTotalLimit}))
    context->workspace_bootstrap = *std::move(block);
  db::Database* reader = loader.memory_db().get();
  if (!reader) {
    BrainLoader::warn_memory_db_fallback(*loader.db());
    reader = loader.db().get();
  }
  if (auto hits = memory_cache::search_with_cache(*reader, nullptr, *presence, query, kMemoryLimit,
                                                  scope, project))
    context->memories = *std::move(hits);
  return context;
}

Result<BrainLoader::IntentAnswer> BrainLoader::process_intent(std::string_view query,
                                                              bool json_mode) {
  const auto start = steady_clock::now();
  write_debug_header(*db_, query);
  start_update_check(db_);

  if (auto message = work_log_message(query)) {
    if (auto logged = run_work_log(*this, *message); !logged)
      return std::unexpected(logged.error());
    return IntentAnswer{fmt::format("✅ Logged: {}", *message), {}};
  }

  std::optional<std::string> session_id;
  if (recorder_) {
    auto started = recorder_->start_session();
    if (!started) return std::unexpected(started.error());
    session_id = *std::move(started);
  }

  const auto resolution_start = steady_clock::now();
  const ExecutionContextPtr context = build_sentence_context(*this, query, session_id);
  // The gateway lane answers from the memories its caller injected: intent
  // commands there are looked up, never applied.
  const bool gateway_lane = caller_injected_memories.load();

  auto matched = handle_intent_command(query, gateway_lane);
  if (matched) {
    filter_help_skill(*matched);
    if (!matched->empty())
      return execute_matched_intents(*this, query, json_mode, *std::move(matched), context,
                                     session_id, start);
  } else {
    const std::string& text = matched.error().message();
    if (is_management_answer(text)) {
      record_answer(*this, session_id, query, text, resolution_start);
      return IntentAnswer{text, {}};
    }
    if (text.find("No intent found") == std::string::npos) {
      record_answer(*this, session_id, query, fmt::format("Error: {}", matched.error().chain()),
                    resolution_start);
      return std::unexpected(matched.error());
    }
    if (debug_enabled()) project::print_error_text("🔄 No intent match, trying LLM fallback...\n");
  }

  if (gateway_lane) {
    project::print_error_text(
        "[BrainLoader] LLM fallback suppressed — gateway lane answers from injected context\n");
    if (recorder_ && session_id) end_session(*recorder_, *session_id);
    return IntentAnswer{std::string(), {}};
  }
  std::string answer = fallback_answer(*this, query, context, json_mode);
  record_answer(*this, session_id, query, answer, resolution_start);
  return IntentAnswer{std::move(answer), {}};
}

}  // namespace orv::brain_loader
