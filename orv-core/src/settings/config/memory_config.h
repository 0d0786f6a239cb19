// memory.toml: the settings of the memory layer, in five optional tables
// (`workspace`, `bootstrap`, `extraction`, `agent`, `daemon`), where the file
// is found (the memory root), and the lookups that follow from it: the
// workspace folder, the gateway console's database and the memory extraction
// provider.
//
// Nothing is cached: every call reads the environment, the disk and the
// gateway database as they are. Any thread may call anything; the only
// shared state is the once-per-process flag of the parse notice.
//
// A section that the file leaves out stays absent; the defaults below apply
// to the keys of a section that is present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/extraction_config.h"
#include "util/error.h"

namespace orv::config::memory_config {

struct WorkspaceConfig {
  static constexpr std::string_view kName = "WorkspaceConfig";
  std::string root = "./.orv/workspace";  // this text: the default folder (workspace_root)
  void fields(auto& f) { f("root", root); }
  friend bool operator==(const WorkspaceConfig&, const WorkspaceConfig&) = default;
};

// Character budgets of the workspace context block.
struct BootstrapConfig {
  static constexpr std::string_view kName = "BootstrapConfig";
  std::size_t max_chars_per_file = 20000;
  std::size_t total_max_chars = 24000;
  void fields(auto& f) {
    f.usize("max_chars_per_file", max_chars_per_file);
    f.usize("total_max_chars", total_max_chars);
  }
  friend bool operator==(const BootstrapConfig&, const BootstrapConfig&) = default;
};

// The autonomous agent layer.
struct AgentConfig {
  static constexpr std::string_view kName = "AgentConfig";
  bool enabled = true;
  std::uint64_t poll_interval_secs = 10;
  std::uint64_t cooldown_secs = 30;
  std::uint32_t max_llm_calls_per_hour = 10;
  std::uint64_t insight_ttl_secs = 120;
  std::uint64_t inbox_max_bytes = 102400;
  void fields(auto& f) {
    f("enabled", enabled);
    f("poll_interval_secs", poll_interval_secs);
    f("cooldown_secs", cooldown_secs);
    f("max_llm_calls_per_hour", max_llm_calls_per_hour);
    f("insight_ttl_secs", insight_ttl_secs);
    f("inbox_max_bytes", inbox_max_bytes);
  }
  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// The `reranker` setting when `[daemon]` does not set it: "on".
std::string default_reranker();

// The daemon's cycles and models. A default-constructed value is what the
// daemon uses when the table is absent.
struct DaemonConfig {
  static constexpr std::string_view kName = "DaemonConfig";
  std::uint64_t flush_interval_secs = 300;
  std::uint64_t model_idle_secs = 120;  // 0: models stay loaded
  std::string reranker = default_reranker();
  std::string rerank_model = "bge-base";
  std::uint32_t import_extract_batches_per_cycle = 3;
  std::uint64_t extract_interval_secs = 60;
  void fields(auto& f) {
    f("flush_interval_secs", flush_interval_secs);
    f("model_idle_secs", model_idle_secs);
    f("reranker", reranker);
    f("rerank_model", rerank_model);
    f("import_extract_batches_per_cycle", import_extract_batches_per_cycle);
    f("extract_interval_secs", extract_interval_secs);
  }
  friend bool operator==(const DaemonConfig&, const DaemonConfig&) = default;
};

struct MemoryConfig {
  static constexpr std::string_view kName = "MemoryConfig";
  std::optional<WorkspaceConfig> workspace;
  std::optional<BootstrapConfig> bootstrap;
  std::optional<ExtractionConfig> extraction;
  std::optional<AgentConfig> agent;
  std::optional<DaemonConfig> daemon;
  void fields(auto& f) {
    f("workspace", workspace);
    f("bootstrap", bootstrap);
    f("extraction", extraction);
    f("agent", agent);
    f("daemon", daemon);
  }
  friend bool operator==(const MemoryConfig&, const MemoryConfig&) = default;

  // memory.toml of the memory root. A file that is missing or cannot be read
  // gives all sections absent, silently. A file that is not UTF-8 or does not
  // parse, or holds a value of the wrong kind or out of range, returns the
  // reader's description of the failure; the first such failure in the
  // process also prints a two-line "[memory-config]" notice on standard
  // error. Most callers then use the default value.
  static Result<MemoryConfig> load();
};

// The folder that holds memory.toml: the first of ORV_MEMORY_ROOT
// (home-expanded), ORV_PROJECT_PATH, the default workspace folder and
// ~/.orv under which memory.toml exists; when none has it, ORV_PROJECT_PATH
// when set, else the default workspace folder.
std::filesystem::path resolve_memory_root();

// memory.toml in the memory root, when something exists at that path.
std::optional<std::filesystem::path> memory_toml_path();

// The workspace folder: the `workspace` table's `root`, home-expanded, when
// the table is present and names another folder than "./.orv/workspace";
// else the default workspace folder.
std::filesystem::path workspace_root(const MemoryConfig& config);

// <memory root>/MCP-servers/orv-console/gateway.db (computed only).
std::filesystem::path gateway_db_path();

// The provider that memory extraction uses: the in-process override of a
// live ScopedExtractionProvider (config/extraction_override.h); else
// ORV_MEMORY_EXTRACTION_PROVIDER (trimmed, lower-cased, when not blank); else the gateway setting
// `memory_extractor_provider` (lower-cased); else the `extraction` table's
// `provider` as written; else "auto".
std::string extractor_provider(const MemoryConfig& config);

}  // namespace orv::config::memory_config
