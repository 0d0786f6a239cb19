// The completion call: provider resolution, the prompt cap, the liveness
// stamp around the provider, the dispatch table and the single Ollama
// fallback.
#include "llm/llm_complete.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "config/memory_config.h"
#include "llm/anthropic.h"
#include "llm/claude_cli.h"
#include "llm/llm_settings.h"
#include "llm/ollama.h"
#include "llm/openai_compat.h"
#include "llm/script_provider.h"
#include "util/env.h"
#include "util/progress.h"
#include "util/text.h"

namespace orv::llm {
namespace {

constexpr std::size_t kPromptCap = 50000;
constexpr std::string_view kTruncatedMark = "...[truncated]";

constexpr std::uint64_t kDefaultTimeoutSecs = 60;
constexpr std::uint64_t kMinTimeoutSecs = 10;
constexpr std::uint64_t kMaxTimeoutSecs = 900;

// The heartbeat wakes every 500 ms so that it ends soon after its call, and
// stamps every 20 wakes (about 10 s).
constexpr auto kHeartbeatStep = std::chrono::milliseconds(500);
constexpr int kStepsPerStamp = 20;

constexpr std::string_view kBackendVar = "ORV_MEMORY_EXTRACTOR_BACKEND";

std::uint64_t unix_now() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

// One provider call inside a heartbeat.
Reply call_with_heartbeat(std::string_view provider, const MemoryConfig& config,
                          std::string_view prompt, std::optional<std::string_view> system,
                          const StructuredSchema* schema) {
  LlmHeartbeat heartbeat = start_llm_heartbeat();
  Reply reply = call_provider(provider, config, prompt, system, schema);
  heartbeat.finish();
  return reply;
}

}  // namespace

std::atomic<std::uint64_t>& llm_last_activity() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

void stamp_llm_activity() {
  const std::uint64_t now = unix_now();
  llm_last_activity().store(now, std::memory_order_relaxed);
  util::last_progress_at().store(now, std::memory_order_relaxed);
}

LlmHeartbeat start_llm_heartbeat() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  stamp_llm_activity();
  try {
    std::thread([done] {
      while (!done->load()) {
        stamp_llm_activity();
        for (int i = 0; i < kStepsPerStamp; ++i) {
          if (done->load()) return;
          std::this_thread::sleep_for(kHeartbeatStep);
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the call still runs; only the periodic stamps are
    // lost, and the start and finish stamps remain.
  }
  return LlmHeartbeat(std::move(done));
}

void LlmHeartbeat::finish() {
  if (!done_ || done_->exchange(true)) return;
  stamp_llm_activity();
}

LlmHeartbeat::~LlmHeartbeat() { finish(); }

std::string cap_prompt(std::string_view prompt) {
  if (prompt.size() <= kPromptCap) return std::string(prompt);
  std::size_t cut = kPromptCap;
  // Back up over continuation bytes to the start of the character that
  // byte 50000 falls in.
  while (cut > 0 && (static_cast<unsigned char>(prompt[cut]) & 0xC0) == 0x80) --cut;
  std::string out(prompt.substr(0, cut));
  out += kTruncatedMark;
  return out;
}

std::uint64_t extract_timeout_secs() {
  const auto value = util::parse_u64(env::get("ORV_MEMORY_EXTRACT_TIMEOUT_SECS"));
  if (!value || *value < kMinTimeoutSecs || *value > kMaxTimeoutSecs) return kDefaultTimeoutSecs;
  return *value;
}

Reply call_provider(std::string_view provider, const MemoryConfig& config, std::string_view prompt,
                    std::optional<std::string_view> system,
                    const StructuredSchema* schema) {
  ProviderRequest request;
  request.prompt = std::string(prompt);
  if (system) request.system = std::string(*system);
  request.schema = schema;
  request.timeout_secs = extract_timeout_secs();
  auto with_model = [&] {
    request.model = extraction_model_config(config, provider);
    return request;
  };

  if (provider == "claude" || provider == "claude-cli")
    return claude_cli_complete(config, with_model());
  if (provider == "script") return script_complete(config, request);
  if (provider == "anthropic") return anthropic_complete(with_model());
  if (provider == "ollama") return ollama_complete(config, with_model());
  // The table's rows resolve their own models (some names are rewritten).
  if (is_openai_compat_provider(provider))
    return call_openai_compat_provider(provider, config, request);
  return fail(fmt::format("Unknown provider: {}", provider));
}

Reply llm_complete(const MemoryConfig& config, std::string_view prompt,
                   std::optional<std::string_view> system,
                   const StructuredSchema* schema) {
  auto provider = resolve_provider(config);
  if (!provider) return std::unexpected(provider.error());
  env::set(kBackendVar, *provider);

  const std::string capped = cap_prompt(prompt);
  Reply reply = call_with_heartbeat(*provider, config, capped, system, schema);
  if (reply || *provider != "ollama") return reply;

  auto fallback = ollama_fallback_provider();
  if (!fallback) return reply;
  fmt::print(stderr, "[extraction] ollama unreachable ({}); falling back to {}\n",
             reply.error().message(), *fallback);
  env::set(kBackendVar, fmt::format("{}(fallback-from-ollama)", *fallback));
  return call_with_heartbeat(*fallback, config, capped, system, schema);
}

}  // namespace orv::llm
