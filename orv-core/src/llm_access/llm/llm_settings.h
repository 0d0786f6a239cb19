// Which LLM provider and which model the next call uses, and whether the
// gateway extractor's memories get a second, verifying pass. Three sources:
// the environment, the gateway console's settings table (gateway.db at the
// memory root, never the working folder) and the `extraction` table of
// memory.toml.
//
// Nothing is cached: every call reads the environment and the gateway
// database afresh (a short-lived read-only connection per lookup), so a
// change in the console applies to the next call. Safe from any thread while
// nothing changes the process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/gateway_setting.h"
#include "config/memory_config.h"
#include "util/error.h"

namespace orv::llm {

// One trimmed, non-empty value of the gateway's `gateway_settings`.
using config::gateway_setting;

// The provider name for the next call. "auto" and "gateway" take the
// console's `llm_provider` (trimmed, lower-cased); errors: "LLM not
// configured; set extraction.provider to auto …" for an empty, "none" or
// "heuristic" provider, and "no_provider_configured_skip: …" when "auto" or
// "gateway" finds no console provider. Other names pass unchecked.
Result<std::string> resolve_provider(const config::memory_config::MemoryConfig& config);

// The model id to send to `provider` (any spelling: trimmed and lower-cased
// first, "claude-cli" and "kimi-cli" folded). Never fails; empty only when
// the person set an empty model variable.
std::string extraction_model_config(const config::memory_config::MemoryConfig& config,
                                    std::string_view provider);

enum class VerifyMode { Off = 0, Log = 1, Enforce = 2 };

// ORV_EXTRACT_VERIFY when it names a mode; else Log without a
// configuration, and with one the rule on the provider and the size of its
// model (small models are checked).
VerifyMode verify_extraction(const config::memory_config::MemoryConfig* config);

}  // namespace orv::llm
