#include "memory_flush/prompt_buffer.h"

#include "util/json_instances.h"

namespace orv::memory_flush {

std::filesystem::path prompt_buffer_path() { return {}; }
std::filesystem::path prompt_buffer_lock_path() { return {}; }
void append_prompt_buffer(std::string_view, std::optional<std::string_view>, std::optional<std::string_view>) {}
std::vector<nlohmann::json> read_prompt_buffer() { return {}; }
void clear_prompt_buffer() {}
PromptBufferRead read_prompt_buffer_snapshot() { return {}; }
void clear_prompt_buffer_read(const PromptBufferRead&) {}
std::optional<std::string> hook_prompt_text(const nlohmann::json&) { return std::nullopt; }
std::set<std::string> prompt_scopes(std::span<const nlohmann::json>) { return {}; }

}  // namespace orv::memory_flush
