// Writing captured conversations and the capture watermarks.
#include "memory/capture_ide/store.h"

#include "util/json_instances.h"

namespace orv::memory::capture_ide {

Result<std::uint64_t> insert_conversation(const std::filesystem::path&, std::string_view,
                                          std::string_view, std::string_view,
                                          std::span<const CapturedTurn> turns,
                                          const std::optional<std::string>&) {
  if (turns.empty()) return 0;
  return fail("insert_conversation: not built yet");
}

std::optional<std::string> capture_cursor_get(const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}

Status capture_cursor_set(const std::filesystem::path&, std::string_view, std::string_view) {
  return fail("capture_cursor_set: not built yet");
}

std::vector<nlohmann::json> read_vscdb_value(VscdbReader&, std::string_view) { return {}; }
std::vector<CapturedTurn> read_jsonl_session(std::string_view) { return {}; }
std::optional<CapturedTurn> hermes_row_to_turn(std::string_view, std::string_view, double) {
  return std::nullopt;
}
bool is_noise_turn(std::string_view) { return false; }
std::vector<std::filesystem::path> claude_session_files(std::uint64_t) { return {}; }
std::string short_id(std::string_view) { return "000000000000"; }
std::optional<std::string> session_cwd(std::string_view) { return std::nullopt; }
std::string ms_to_timestamp(std::int64_t) { return {}; }
std::optional<std::filesystem::path> home_folder() { return std::nullopt; }
std::string store_id(const std::filesystem::path&) { return "000000000000"; }
std::uint64_t unsigned_mark(const std::optional<std::string>&) { return 0; }
std::int64_t signed_mark(const std::optional<std::string>&) { return 0; }
std::string name_prefix(std::string_view name, std::size_t) { return std::string(name); }
std::vector<std::filesystem::path> jsonl_files_any_depth(const std::filesystem::path&) { return {}; }

}  // namespace orv::memory::capture_ide
