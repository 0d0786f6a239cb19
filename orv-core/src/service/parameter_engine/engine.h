// The parameter engine: fills the arguments of one MCP tool call from one
// sentence. A stored rule of the tool names, per argument, an extractor of
// extractors.toml, a field generator and a smart default; a tool without a
// rule is filled from its input schema; the caller's memories go into a
// context-like argument last.
//
// An engine is a plain object, not thread-safe: a generation changes its
// query context and its cache, so callers that share one hold it behind a
// mutex for the whole call. Only the llm counter and cache (LlmState) are
// safe to share during an evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parameter_engine/extractors.h"
#include "parameter_engine/parameter_rule.h"
#include "parameter_engine/rule_language.h"
#include "project/root.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::parameter_engine {

class ParameterEngine {
 public:
  // An empty engine: no extractor, no template, no rule. Use
  // load_extractors() for the configured one.
  ParameterEngine();

  // "Query: {}\nServer: {}\nTool: {}\nIntent: {}" of the last generation;
  // read by FromContext generators.
  std::string query_context;
  // Rules by tool signature (server::tool).
  std::map<std::string, ParameterRule> rules;
  // The merged extractors and templates of extractors.toml.
  ExtractionConfig config;
  // The llm pattern's counter (reset at every generation) and answer cache.
  LlmState llm;
  // The folder holding .orv/ (script patterns, the credential key of sealed
  // rule defaults). Empty: project::resolve_project_root() when needed.
  std::filesystem::path project_root;
  // The cap of llm extractions per generation; unset: read from memory.toml.
  std::optional<std::uint32_t> llm_cap;

  // Trace lines on standard error: unset, whenever DEBUG is set (read at
  // each trace point). The engine turns them off around secret arguments.
  std::optional<bool> traces;
  bool tracing() const;

  // The view of this engine that pattern evaluation reads.
  EvalContext eval_context();

  // Merges the extractors and templates of one extractors.toml into
  // `config`, replacing entries of the same names. The number of extractors
  // in the file, or the read or parse error (with the file's line and
  // column); on error nothing changes.
  Result<std::size_t> load_extractor_file(const std::filesystem::path& path);

  // Replaces the rules of `server_name` by the rows stored for it. Never
  // fails: a row that does not read is skipped, and a database error keeps
  // the other rules (or, when the engine held none, loads every stored rule)
  // after the line "🚨 [CRITICAL] Database error details: {}".
  void load_db_rules(db::Database& db, std::string_view server_name);

  // Cached argument objects, before memory injection, by signature, query
  // and schema text. Nothing removes entries.
  std::unordered_map<std::string, nlohmann::json> parameter_cache;

  // The install root the engine works in (project_root, else resolved).
  project::Root root() const;

  // The extractor loaded for a parameter, as a debug text: `name` itself,
  // else "Extract {name} from query". A rule reads Simple("<rule>"); a
  // structured pattern Structured { pattern_type: "...", value: "...",
  // options: <compact JSON object> } (strings quoted and escaped). Nothing
  // when neither key is loaded.
  std::optional<std::string> describe_extractor(std::string_view name) const;
};

// A new engine with the extractors of the nearest extractors.toml (else the
// 13 built-in patterns) and the built-in Figma rule. Never fails; a file
// that exists but is refused is reported once per process on standard
// error ("⚠️  extractors.toml refused: {path}:{line}:{column}: {message} —
// using the built-in extractors").
ParameterEngine load_extractors();

// Lets the next refused file be reported again (for tests, which build many
// engines in one process).
void rearm_refusal_warning();

// The first of the working folder and its four nearest ancestors holding
// the core file (orv-core.db), "Cargo.toml", "orv-core" or "extractors.toml".
std::optional<std::filesystem::path> find_project_root();
// The same search from a given folder (the working folder above).
std::optional<std::filesystem::path> find_project_root_from(const std::filesystem::path& start);

// The 13 built-in extractors, in their order of insertion.
struct BuiltinPattern {
  std::string_view name;
  std::string_view rule;
};
const std::vector<BuiltinPattern>& builtin_patterns();

// The arguments of one call of `tool_name` of `server_name` for `query`.
// `context` may be null; its "memories" array is injected into a context
// field of the schema. Errors: an extractor or generator failure, as
// "argument '{field}' of {server}::{tool}: {error}"; for a tool that changes
// things, a required argument that only a placeholder would fill:
// "refused: no value for required argument '{field}' of {server}::{tool} in
// the query — pass it explicitly". On error nothing is cached.
Result<nlohmann::json> generate_parameters(ParameterEngine& engine, std::string_view server_name,
                                           std::string_view tool_name, std::string_view query,
                                           const nlohmann::json& input_schema,
                                           const nlohmann::json* context = nullptr);

// The rule path: each required field of `rule` from its extractor, its
// generator or a smart default, then the diagram repair.
// `input_schema` (may be null) tells which fields are secret beyond their
// names: their values stay out of the trace lines.
Result<nlohmann::json> generate_from_rule(ParameterEngine& engine, const ParameterRule& rule,
                                          std::string_view query,
                                          const nlohmann::json* input_schema = nullptr);

// One of the seven intent labels of a lower-cased query.
std::string_view query_intent(std::string_view lower_query);

// The "- [{path}] {first line}" lines of the memories of a context.
std::vector<std::string> collect_memory_bullets(const nlohmann::json& memories);

// Adds the memories of `context` to the first of the schema's properties
// "context", "memory", "additional_context", "system_context" (after a
// "--- Relevant memories ---" line when it already holds text). Never fails.
void inject_memory_context(nlohmann::json& arguments, const nlohmann::json& input_schema,
                           const nlohmann::json* context);

// A copy of `arguments` with the value of every secret argument
// (is_secret_argument, by name and by the schema's property) shown as
// "***". Non-object values come back unchanged.
nlohmann::json redact_secrets(const nlohmann::json& arguments, const nlohmann::json& input_schema);

}  // namespace orv::parameter_engine
