/*
 * Previews the header clean-up by selecting chunks with the re-embedding pass's own filter,
 * stripping each text in memory and comparing it with the original. Sharing that filter keeps the
 * preview on the rows the pass would pick up.
 */
#include "cli/mem/header_cleanup.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/error_text.h"
#include "memory/bullet_tags.h"
#include "memory/reembed_rows.h"

namespace orv::cli::mem {

Result<CleanupPreview> header_cleanup_preview(db::Database& memory, std::size_t sample_limit) {
  const std::string query = fmt::format("SELECT text FROM memory_chunks WHERE {}", memory::reembed::kLegacyFilter);
  return memory.with([&](db::Connection& c) -> Result<CleanupPreview> {
    auto st = c.cached(query);
    if (!st) return fail(db::sql_err(st.error()));
    CleanupPreview preview;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(db::sql_err(more.error()));
      if (!*more) break;
      auto text = st->read_text(0);
      if (!text) continue;
      std::string plain = memory::strip_bullet_tags(*text);
      // A row can match the filter and still have nothing to strip; it counts as unchanged.
      if (plain == *text) {
        ++preview.unchanged;
        continue;
      }
      ++preview.would_change;
      // The limit caps the samples only; counting goes on, so 0 still gives full totals.
      if (preview.samples.size() < sample_limit)
        preview.samples.push_back({std::move(*text), std::move(plain)});
    }
    return preview;
  });
}

}  // namespace orv::cli::mem
