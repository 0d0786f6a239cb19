// The flush, evict, extract_now and turn_events commands; see
// flush_command.h.
#include "daemon/flush_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "channel/json_depth.h"
#include "config/json_record.h"
#include "daemon_link/line_protocol.h"
#include "db/database.h"
#include "memory_flush/transcript_check.h"
#include "records/turn_event_rows.h"
#include "util/exception_text.h"
#include "util/json.h"

namespace orv::daemon {

std::atomic<bool> FLUSH_IN_PROGRESS{false};
std::atomic<std::uint64_t> EXTRACT_POKES{0};
WakeSignal EXTRACT_NOTIFY;

namespace {

void log_line(const std::string& line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); }

const nlohmann::json& payload_of(const nlohmann::json& request) {
  static const nlohmann::json empty = nlohmann::json::object();
  if (!request.is_object()) return empty;
  auto it = request.find("payload");
  return it != request.end() && it->is_object() ? *it : empty;
}

// The hook text with a refused transcript_path taken out. Text nested past
// the bound is refused; other text that does not parse is left alone: the
// body gives it no hook data anyway.
Result<std::string> vetted_hook_text(std::string text) {
  if (!channel::json_nesting_within(text)) return fail(std::string(channel::kJsonTooDeep));
  auto hook = util::parse_json(text);
  if (!hook || !memory_flush::vet_hook_transcript(*hook)) return text;
  return hook->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t poke_extraction() {
  const std::uint64_t n = EXTRACT_POKES.fetch_add(1) + 1;
  EXTRACT_NOTIFY.notify();
  return n;
}

}  // namespace

void WakeSignal::notify() {
  {
    std::lock_guard lock(mu_);
    pending_ = true;
  }
  cv_.notify_one();
}

bool WakeSignal::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, limit, [&] { return pending_; })) return false;
  pending_ = false;
  return true;
}

Status default_flush_body(const FlushInput& input) {
  return flush_transcript(input, memory_flush_backend(input.root));
}

nlohmann::json flush_command(const nlohmann::json& request, const DaemonState& state,
                             const FlushBody& body) {
  bool idle = false;
  if (!FLUSH_IN_PROGRESS.compare_exchange_strong(idle, true)) {
    if (daemon_link::debug_enabled()) log_line("[qo daemon] flush already in progress, skipping\n");
    return daemon_link::success_reply({{"skipped", "flush already in progress"}});
  }
  FlushInput input;
  const auto& payload = payload_of(request);
  if (auto it = payload.find("hook_json"); it != payload.end() && it->is_string()) {
    auto vetted = vetted_hook_text(it->get<std::string>());
    if (!vetted) {
      FLUSH_IN_PROGRESS.store(false);
      return daemon_link::failure_reply(vetted.error().message());
    }
    input.hook_text = *std::move(vetted);
  }
  input.transcript_hint = input.hook_text.find("transcript_path") != std::string::npos ||
                          input.hook_text.find("session_id") != std::string::npos;
  input.root = state.root;
  input.memory_db = state.memory_db;
  // The connection's own thread is the blocking side here: it has nothing
  // else to serve while the body runs.
  Status outcome;
  std::optional<std::string> panic;
  try {
    outcome = body(input);
  } catch (...) {
    panic = util::exception_message(std::current_exception());
  }
  FLUSH_IN_PROGRESS.store(false);
  if (panic) return daemon_link::failure_reply(fmt::format("task panic: {}", *panic));
  if (!outcome)
    return daemon_link::failure_reply(fmt::format("flush error: {}", outcome.error().message()));
  return daemon_link::success_reply(nlohmann::json::object());
}

namespace {
std::atomic<EvictHook> EVICT_HOOK{nullptr};
}  // namespace

void set_evict_hook(EvictHook hook) { EVICT_HOOK.store(hook); }

nlohmann::json evict_command(const nlohmann::json& request) {
  const auto& payload = payload_of(request);
  auto it = payload.find("server");
  if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return daemon_link::failure_reply("evict needs payload.server");
  const EvictHook hook = EVICT_HOOK.load();
  const bool evicted = hook != nullptr && hook(it->get_ref<const std::string&>());
  return daemon_link::success_reply({{"evicted", evicted}});
}

nlohmann::json extract_now_command() {
  return daemon_link::success_reply({{"poked", true}, {"pokes", poke_extraction()}});
}

nlohmann::json turn_events_command(const nlohmann::json& request, const DaemonState& state) {
  const auto& payload = payload_of(request);
  auto it = payload.find("events");
  if (it == payload.end()) return daemon_link::failure_reply("events required");
  auto events = config::json_record::read_value<std::vector<records::TurnEventRow>>(*it);
  if (!events)
    return daemon_link::failure_reply(fmt::format("bad events: {}", events.error().message()));
  std::vector<records::TurnBlobRow> blobs;
  if (auto b = payload.find("blobs"); b != payload.end()) {
    if (auto read = config::json_record::read_value<std::vector<records::TurnBlobRow>>(*b))
      blobs = *std::move(read);
  }
  if (events->empty()) return nlohmann::json{{"ok", true}, {"written", 0}};
  if (!state.core_db) return daemon_link::failure_reply("orv-core.db is not open in this daemon");
  const std::string turn_id = events->front().turn_id;
  bool ended = false;
  for (const auto& e : *events) ended = ended || e.kind == "turn/end";
  // The command already runs on a blocking-pool thread (see the dispatcher),
  // so the write is awaited right here; it is one transaction, so a batch
  // that fails part-way leaves nothing behind.
  Result<std::uint64_t> written = fail("not written");
  try {
    written = state.core_db->write_turn_events(*events, blobs);
  } catch (...) {
    return daemon_link::failure_reply(
        fmt::format("join: {}", util::exception_message(std::current_exception())));
  }
  if (!written) {
    log_line(fmt::format("[turn-events] write failed for turn {}: {}\n", turn_id,
                         written.error().chain()));
    return daemon_link::failure_reply(written.error().chain());
  }
  if (ended) {
    const std::uint64_t n = poke_extraction();
    if (daemon_link::debug_enabled())
      log_line(fmt::format("[turn-events] turn {} ended \u2014 fanned out (poke #{})\n", turn_id, n));
  }
  return nlohmann::json{
      {"fanned_out", ended}, {"ok", true}, {"turn_id", turn_id}, {"written", *written}};
}

}  // namespace orv::daemon
