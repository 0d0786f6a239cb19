// The `extraction` table of memory.toml: the LLM provider that memory
// extraction uses, one optional settings table per kind of provider, and the
// parameter engine's cap on LLM extractions for one query. Plain values, read
// from TOML inside MemoryConfig or from a JSON value; never written back.
//
// Defaults belong to a table only when the table is present: an absent
// provider table stays absent. Texts are kept exactly as written.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::config::memory_config {

struct ExtractionAnthropic {
  static constexpr std::string_view kName = "ExtractionAnthropic";
  std::string model = "claude-3-5-haiku-20241022";
  void fields(auto& f) { f("model", model); }
  friend bool operator==(const ExtractionAnthropic&, const ExtractionAnthropic&) = default;
};

// The Claude command-line program; no model means it picks its own.
struct ExtractionClaude {
  static constexpr std::string_view kName = "ExtractionClaude";
  std::optional<std::string> model;
  void fields(auto& f) { f("model", model); }
  friend bool operator==(const ExtractionClaude&, const ExtractionClaude&) = default;
};

struct ExtractionOllama {
  static constexpr std::string_view kName = "ExtractionOllama";
  std::string model = "smollm2:360m";
  std::string base_url = "http://localhost:11434";
  void fields(auto& f) {
    f("model", model);
    f("base_url", base_url);
  }
  friend bool operator==(const ExtractionOllama&, const ExtractionOllama&) = default;
};

struct ExtractionScript {
  static constexpr std::string_view kName = "ExtractionScript";
  std::string command;
  void fields(auto& f) { f.required("command", command); }
  friend bool operator==(const ExtractionScript&, const ExtractionScript&) = default;
};

// Shared by the OpenAI-compatible providers; the key itself stays in the
// environment variable that `api_key_env` names.
struct ExtractionOpenAICompat {
  static constexpr std::string_view kName = "ExtractionOpenAICompat";
  std::string base_url;
  std::string api_key_env;
  std::string model = "gpt-4o-mini";
  void fields(auto& f) {
    f("base_url", base_url);
    f("api_key_env", api_key_env);
    f("model", model);
  }
  friend bool operator==(const ExtractionOpenAICompat&, const ExtractionOpenAICompat&) = default;
};

struct ExtractionConfig {
  static constexpr std::string_view kName = "ExtractionConfig";
  std::string provider;  // as written; which names mean what is the extractor's business
  std::optional<ExtractionAnthropic> anthropic;
  std::optional<ExtractionClaude> claude;
  std::optional<ExtractionOllama> ollama;
  std::optional<ExtractionScript> script;
  std::optional<ExtractionOpenAICompat> openai_compat;
  std::uint32_t max_llm_extractions_per_query = 3;
  void fields(auto& f) {
    f("provider", provider);
    f("anthropic", anthropic);
    f("claude", claude);
    f("ollama", ollama);
    f("script", script);
    f("openai_compat", openai_compat);
    f("max_llm_extractions_per_query", max_llm_extractions_per_query);
  }
  friend bool operator==(const ExtractionConfig&, const ExtractionConfig&) = default;
};

// Reads the record from a JSON value (an object, or an array in key order)
// by the same rules as the TOML reading.
Result<ExtractionConfig> extraction_from_json(const nlohmann::json& value);

}  // namespace orv::config::memory_config
