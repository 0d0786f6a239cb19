// The local Ollama provider: one non-streaming POST {base}/api/generate, at
// most one in flight per process (a second concurrent call fails at once
// rather than queueing behind a slow local model), with fixed limits of its
// own: 30 s for the client, 35 s for the caller's wait.
//
// Thread-safe: the in-flight flag is the only shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "llm/llm_complete.h"

namespace orv::llm {

// The server's address: `extraction.ollama.base_url` of memory.toml when
// the section is there, else "http://localhost:11434"; trailing "/"
// characters dropped.
std::string ollama_base_url(const MemoryConfig& config);

// The JSON request body (compact): model, prompt ("{system}\n\n{user}" when
// a system text is given, else the user text) and "stream" false.
std::string ollama_request_body(const ProviderRequest& request);

// The reply's `response` or the error: "skipping ollama extraction: another
// request already in-flight", "Ollama API error: {body}", "ollama extraction
// timed out after 35s", the client's transport and decoding errors, a reply
// without `response`. The request's schema and timeout are not used.
Reply ollama_complete(const MemoryConfig& config, const ProviderRequest& request);

// The provider to retry with once when an Ollama call failed:
// ORV_MEMORY_EXTRACTOR_FALLBACK trimmed and lower-cased; nothing when it is
// unset, empty, "none", "ollama" or "heuristic".
std::optional<std::string> ollama_fallback_provider();

// The fixed limits, in seconds. Tests shorten them through
// ScopedOllamaLimits so that no test waits 35 s.
struct OllamaLimits {
  std::uint32_t client_secs = 30;
  std::uint32_t wait_secs = 35;
};
OllamaLimits ollama_limits();

// Test seam: replaces the limits of every Ollama call of the process until
// destruction, then restores the previous ones.
class ScopedOllamaLimits {
 public:
  explicit ScopedOllamaLimits(OllamaLimits limits);
  ~ScopedOllamaLimits();
  ScopedOllamaLimits(const ScopedOllamaLimits&) = delete;
  ScopedOllamaLimits& operator=(const ScopedOllamaLimits&) = delete;

 private:
  OllamaLimits previous_;
};

}  // namespace orv::llm
