// The section display: a document's body chunks read back in line order,
// filtered by a section phrase and cut at a size limit.
#include "memory/library_sections.h"

#include "db/database.h"
#include "memory/library_cards.h"
#include "util/text.h"

namespace orv::memory::cards {

Result<SourceSection> show_source_section(db::Database& db, std::int64_t source_id,
                                          std::optional<std::string_view> section,
                                          std::size_t max_bytes) {
  auto read =
      db.with([&](db::Connection& c) -> Result<std::pair<std::string, std::vector<std::string>>> {
        auto title = source_title(c, source_id);
        if (!title) return fail(title.error());
        auto texts = body_texts(c, title->second);
        if (!texts) return fail(texts.error());
        return std::pair(std::move(title->first), std::move(*texts));
      });
  if (!read) return fail(read.error());

  const std::optional<std::string> wanted =
      section ? std::optional(util::to_lower(*section)) : std::nullopt;
  std::string body;
  for (const std::string& text : read->second) {
    if (wanted && !wanted->empty() && util::to_lower(text).find(*wanted) == std::string::npos)
      continue;
    if (body.size() + text.size() > max_bytes) {
      body += "\n\n[… truncated; call again with a narrower `section`]";
      break;
    }
    body += text;
    body += "\n\n";
  }
  if (util::trim(body).empty()) {
    body = section ? "(nothing in this document matched section \"" + std::string(*section) + "\")"
                   : "(document has no indexed body)";
  }
  return SourceSection{.display_name = std::move(read->first), .body = std::move(body)};
}

Result<SourceSection> show_source_section_task(const std::filesystem::path& memory_db,
                                               std::int64_t source_id,
                                               std::optional<std::string> section,
                                               std::size_t max_bytes) {
  auto db = db::Database::open_immutable(util::path_text(memory_db));
  if (!db) return fail(db.error());
  return show_source_section(**db, source_id, section, max_bytes);
}

}  // namespace orv::memory::cards
