// The indexed body of one library document, read back for an assistant or
// the library viewer: optionally only the chunks that mention a section
// phrase, within a size limit. The card is never part of the body.
//
// show_source_section holds the database's lock for its reads; the task
// form opens its own read-only connection. Nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::cards {

struct SourceSection {
  std::string display_name;
  std::string body;
  friend bool operator==(const SourceSection&, const SourceSection&) = default;
};

// The body chunks of source `source_id` in line order, each followed by
// "\n\n", filtered by `section` (case-insensitive; empty matches all), until
// the next chunk would take the body past `max_bytes`: then the truncation
// notice ends it. An empty body gives a placeholder. An unknown id is the
// no-row error.
Result<SourceSection> show_source_section(db::Database& db, std::int64_t source_id,
                                          std::optional<std::string_view> section,
                                          std::size_t max_bytes);

// show_source_section on a read-only snapshot of the memory.db at
// `memory_db`, opened and closed for the call.
Result<SourceSection> show_source_section_task(const std::filesystem::path& memory_db,
                                               std::int64_t source_id,
                                               std::optional<std::string> section,
                                               std::size_t max_bytes);

}  // namespace orv::memory::cards
