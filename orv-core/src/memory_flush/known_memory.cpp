// The known-memory checks; see known_memory.h.
#include "memory_flush/known_memory.h"

#include "util/json_instances.h"

#include "db/database.h"

namespace orv::memory_flush {

std::string_view strip_bullet_markers(std::string_view text) { return text; }

std::string_view bullet_body(std::string_view text) { return text; }

std::vector<nlohmann::json> prefilter_messages(std::span<const nlohmann::json> messages,
                                               std::span<const std::string>) {
  return {messages.begin(), messages.end()};
}

void resolve_status_contradictions(db::Database&, const std::vector<std::string>&,
                                   std::string_view) {}

}  // namespace orv::memory_flush
