// The transcript readers; see transcripts.h.
#include "memory_flush/transcripts.h"

#include "util/json_instances.h"

#include "db/database.h"

namespace orv::memory_flush {

std::vector<nlohmann::json> read_transcript_turns(std::string_view) { return {}; }

Result<std::filesystem::path> find_cursor_transcript() {
  return std::unexpected(Error("No Cursor agent transcript found"));
}

std::filesystem::path expand_transcript_path(std::string_view path) { return path; }

Result<std::string> read_transcript_file(const std::filesystem::path&) {
  return std::unexpected(Error("not built yet"));
}

std::vector<nlohmann::json> session_messages(db::Database&, std::optional<std::string_view>) {
  return {};
}

}  // namespace orv::memory_flush
