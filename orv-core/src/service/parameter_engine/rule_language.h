// The extraction rule language: how an extractor's text is recognised as a
// pattern, and the evaluation of every pattern type to one JSON value. The
// transform pipeline lives in pipeline.h; the conditional, map, template,
// template_select, llm and script types in patterns.h.
//
// An evaluation reads the query and the engine state it is handed in an
// EvalContext; the only state it changes is the llm pattern's call counter
// and answer cache (LlmState), both safe to share between threads. No
// pattern type fails on its own: a pattern that cannot be applied yields its
// fallback (mostly the empty text), and an error only ever comes up from a
// nested evaluation.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parameter_engine/extractors.h"
#include "util/error.h"

namespace orv::parameter_engine {

// The answers of llm patterns, keyed by "llm:" + body + ":" + query. Entries
// are added or replaced and never removed. Thread-safe: one mutex, held only
// for a look-up or an insertion.
class LlmCache {
 public:
  LlmCache();
  ~LlmCache();
  LlmCache(LlmCache&&) noexcept;
  LlmCache& operator=(LlmCache&&) noexcept;

  std::optional<nlohmann::json> get(std::string_view key) const;
  void put(std::string key, nlohmann::json value);
  std::size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The stored value for `key`, or nothing; changes nothing.
std::optional<nlohmann::json> llm_cache_get(const LlmCache& cache, std::string_view key);

// What the llm pattern keeps in an engine: the number of LLM calls of the
// current generation (reset by the engine at the start of each) and the
// answer cache, which lives as long as the engine. Movable; share it by
// reference during evaluations.
struct LlmState {
  LlmState();
  LlmState(LlmState&&) noexcept;
  LlmState& operator=(LlmState&&) noexcept;
  ~LlmState();

  // The counter sits behind a pointer so that the state stays movable.
  std::unique_ptr<std::atomic<std::uint32_t>> extractions;
  LlmCache cache;

  void reset_count() { extractions->store(0); }
  std::uint32_t count() const { return extractions->load(); }
};

// Everything an evaluation reads besides the query. Borrowed pointers: the
// caller keeps the config and the state alive for the evaluation.
struct EvalContext {
  // The extractors and templates of extractors.toml; null reads as empty.
  const ExtractionConfig* config = nullptr;
  // The llm pattern's counter and cache; null: llm patterns yield the empty
  // text without a call.
  LlmState* llm = nullptr;
  // The project folder: script patterns run only programs inside its
  // ".orv/scripts/". Empty: the project root of the current folder
  // (project::resolve_project_root).
  std::filesystem::path project_root;
  // The cap of LLM calls per generation; unset: read from memory.toml at
  // each llm evaluation (llm_extraction_cap).
  std::optional<std::uint32_t> llm_cap;
  // Trace lines on standard error; unset: whenever DEBUG is set, read at
  // each trace point. Tracing never changes a result.
  std::optional<bool> trace;
};

// The whole evaluation of one extractor: a structured pattern goes straight
// to its type; a plain text is recognised by the order of tests of the rule
// language (conditional; map/llm/script/template_select; pipelines;
// regex with default; one typed pattern; a literal).
Result<nlohmann::json> evaluate_pattern(EvalContext& ctx, const ExtractionPattern& pattern,
                                        std::string_view query);

// The extractor stored under exactly `key`, evaluated; nothing when there is
// no such key (the caller goes on with its other strategies).
Result<std::optional<nlohmann::json>> run_extractor(EvalContext& ctx, std::string_view key,
                                                    std::string_view query);

// One pattern type applied to its body (exact type names; an unknown type
// yields the body as text).
Result<nlohmann::json> apply_typed_pattern(EvalContext& ctx, std::string_view pattern_type,
                                           std::string_view body, std::string_view query);

// A literal default as its JSON value: "" → empty text, "template:..." →
// the template filled against `query`, JSON objects and arrays, false, null,
// true, 64-bit integers, finite floats (non-finite → null), else the text.
nlohmann::json literal_to_value(std::string_view literal, std::string_view query = {});

// The value of ORV_USER_ID or ORV_PROJECT_PATH as text (empty when unset or
// not valid Unicode); any other name gives the empty text.
nlohmann::json read_safe_env(std::string_view name);

// Removes from `words` every word whose Unicode lower-cased form equals
// `lower_word`, keeping the order of the rest.
void retain_words_not_matching(std::vector<std::string>& words, std::string_view lower_word);

// The names in `extractors` that contain "QO-Sequential-Thinking", in the
// map's iteration order (unspecified: callers only show them).
std::vector<std::string> sequential_thinking_servers(
    const std::unordered_map<std::string, ExtractionPattern>& extractors);

// Whether trace lines are written for this context.
bool tracing(const EvalContext& ctx);
// Writes `line` and a line break to standard error when the context traces.
void trace(const EvalContext& ctx, std::string_view line);

}  // namespace orv::parameter_engine
