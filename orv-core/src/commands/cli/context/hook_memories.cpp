// The fenced memory lines of the hook answers; see hook_memories.h.
#include "cli/context/hook_memories.h"

#include <system_error>

#include "config/memory_config.h"
#include "memory/search_result.h"
#include "prompt_hook/prompt_sections.h"

namespace orv::cli::context {

std::filesystem::path working_folder() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd.clear();
  return cwd;
}

std::uint64_t insight_ttl_secs() {
  auto config = config::memory_config::MemoryConfig::load();
  if (config && config->agent) return config->agent->insight_ttl_secs;
  return 120;
}

bool is_fenced_scope(const std::optional<std::string>& scope) {
  if (!scope) return false;
  return *scope == "web" || scope->starts_with("doc:") || scope->starts_with("workbench:channel:");
}

std::string memory_line(const memory::SearchResult& hit, std::string_view text, bool& fenced) {
  std::string line = "- [" + hit.path + "] ";
  if (is_fenced_scope(hit.chunk_scope)) {
    line += prompt_hook::untrusted_fence(*hit.chunk_scope, text);
    fenced = true;
  } else {
    line += text;
  }
  line += '\n';
  return line;
}

std::string_view untrusted_rules() { return prompt_hook::kUntrustedRules; }

}  // namespace orv::cli::context
