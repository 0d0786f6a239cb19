// The one blocking LLM completion call of orv-core, the records every
// provider handler shares, the shared time limit and the liveness stamp.
//
// `llm_complete` resolves the provider anew on each call (environment,
// gateway settings, memory.toml), caps the prompt, keeps LLM_LAST_ACTIVITY
// fresh while the provider runs and, when the local Ollama provider fails,
// retries once with the configured fallback. It blocks its thread: callers
// on the asynchronous runtime run it on the blocking pool. Any number of
// threads may call it at once; nothing here takes a lock.
//
// Errors are plain message texts that reach every caller unchanged; callers
// search them for words ("claude_proc_cap_exceeded",
// "no_provider_configured_skip", rejected request fields), so the wording
// of every message is part of the interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::config::memory_config {
struct MemoryConfig;
}
namespace orv::llm {

struct StructuredSchema;  // llm/structured_schema.h

using config::memory_config::MemoryConfig;

// One request as a provider handler receives it.
struct ProviderRequest {
  // The user text, already capped (at most 50014 bytes).
  std::string prompt;
  // Absent: no system message is sent. Present but empty is sent as empty
  // where the provider tells the two apart.
  std::optional<std::string> system;
  // The model the provider should use, as resolved for it
  // (`extraction_model_config`); providers that pick their own may ignore it.
  std::string model;
  // Borrowed for the call; set only by the structured-output lane. Handlers
  // without native enforcement ignore it.
  const StructuredSchema* schema = nullptr;
  // The shared limit T (`extract_timeout_secs`): the wait for a local
  // program, the client limit of an HTTP request (whose worker is waited
  // for T + 10 s). Ollama keeps its own fixed limits.
  std::uint64_t timeout_secs = 60;
};

// The reply text (possibly empty) or the error message.
using Reply = Result<std::string>;

// Sends `prompt` (with the optional system text and schema) to the resolved
// provider and returns its reply. See the file comment.
Reply llm_complete(const MemoryConfig& config, std::string_view prompt,
                   std::optional<std::string_view> system,
                   const StructuredSchema* schema = nullptr);

// One request to the handler of `provider`, matched exactly and
// case-sensitively; no cap, heartbeat or fallback. "Unknown provider: {}"
// for a name without a handler.
Reply call_provider(std::string_view provider, const MemoryConfig& config, std::string_view prompt,
                    std::optional<std::string_view> system,
                    const StructuredSchema* schema);

// The prompt as it is sent: unchanged up to 50000 bytes, else cut at the
// last UTF-8 character boundary at or below byte 50000 with
// "...[truncated]" appended.
std::string cap_prompt(std::string_view prompt);

// T in whole seconds: ORV_MEMORY_EXTRACT_TIMEOUT_SECS as an unsigned decimal
// (one leading "+" allowed) within 10..=900, else 60. Read on every call.
std::uint64_t extract_timeout_secs();

// LLM_LAST_ACTIVITY: Unix seconds of the latest sign of life of a running
// completion call, 0 before the first. Every stamp also marks the process's
// general progress (util/progress.h), so the watchdog counts a running
// call as progress.
std::atomic<std::uint64_t>& llm_last_activity();

// Stores the current Unix seconds (0 before 1970) in LLM_LAST_ACTIVITY and
// as general progress.
void stamp_llm_activity();

// The liveness thread of one call. Starting stamps at once; while the call
// runs the thread stamps about every 10 s; finish() (or destruction) stops
// it (the thread notices within 500 ms and ends by itself, never joined)
// and stamps once more.
class LlmHeartbeat {
 public:
  LlmHeartbeat(LlmHeartbeat&&) noexcept = default;
  LlmHeartbeat& operator=(LlmHeartbeat&&) noexcept = default;
  ~LlmHeartbeat();

  void finish();

 private:
  friend LlmHeartbeat start_llm_heartbeat();
  explicit LlmHeartbeat(std::shared_ptr<std::atomic<bool>> done) : done_(std::move(done)) {}
  std::shared_ptr<std::atomic<bool>> done_;
};

LlmHeartbeat start_llm_heartbeat();

}  // namespace orv::llm
