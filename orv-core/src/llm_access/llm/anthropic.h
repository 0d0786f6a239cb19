// The Anthropic messages provider: one POST /v1/messages per call, made on a
// worker thread of its own with the shared limit T as the client's limit and
// T + 10 s as the caller's wait; with a structured-output schema the reply is
// forced through one tool, "emit". Also the probe that the configured
// Anthropic extraction model exists.
//
// Any number of threads may call these at once; each call builds its own
// HTTP client and the key goes only into its header (never into a message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "llm/llm_complete.h"

namespace orv::llm {

// The scheme, host and port requests go to: ORV_ANTHROPIC_BASE_URL, else
// "https://api.anthropic.com". Trailing "/" characters are dropped; the
// API's path is appended to it.
std::string anthropic_base_url();

// `max_tokens` for a user text of `prompt_bytes` bytes: a third of it,
// raised to 4096 and limited to 8192.
std::uint32_t anthropic_max_tokens(std::size_t prompt_bytes);

// The JSON request body (compact) for `request`.
std::string anthropic_request_body(const ProviderRequest& request);

// The reply text (with a schema: the "emit" tool's input as compact JSON)
// or the error: "ANTHROPIC_API_KEY not set", "Anthropic API error: {body}",
// "anthropic extraction timed out after {T + 10}s", the client's own
// transport and decoding errors, a reply without what it promises.
Reply anthropic_complete(const ProviderRequest& request);

// Nothing, or a warning that the configured Anthropic extraction model is
// unknown to the API (404 on GET /v1/models/<model>). Only when the
// extraction provider is "anthropic" and a key is set; every other outcome
// (a bad key, an outage) gives nothing.
std::optional<std::string> probe_anthropic_key(const MemoryConfig& config);

}  // namespace orv::llm
