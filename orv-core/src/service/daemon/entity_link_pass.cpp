// The daemon's incremental entity linking run.
#include "daemon/entity_link_pass.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/settings.h"
#include "daemon/task_frame.h"
#include "db/database.h"
#include "memory/entity_link.h"
#include "memory/stderr_line.h"
#include "sqlite/sqlite.h"

namespace orv::daemon {
namespace {

// Links chunks to entities in batches, each starting at the row id where the one before it ended,
// until a batch fails, comes back short or is the hundredth. The starting point comes from the
// core file's metadata and is stored again whenever a batch moves it, so a run that stops midway
// keeps its progress. The counts are summed for one closing line.
constexpr std::string_view kWatermarkKey = "entities_link_rowid";
constexpr int kMaxBatches = 100;
constexpr std::int64_t kBatchSize = 5000;

// The stored watermark; a missing, unreadable or malformed one is 0.
std::int64_t read_watermark(const std::filesystem::path& core_db) {
  auto text = get_metadata(core_db, kWatermarkKey);
  if (!text) return 0;
  return signed_setting(*text, 0);
}

}  // namespace

void entity_link_pass(const std::filesystem::path& core_db, db::Database& memory) {
  std::int64_t watermark = read_watermark(core_db);
  std::uint64_t chunks = 0;
  std::uint64_t mentions = 0;
  for (int batch = 0; batch < kMaxBatches; ++batch) {
    auto linked = memory::entities::link_new_chunks(memory, watermark, kBatchSize);
    if (!linked) {
      memory::write_stderr_line(
          fmt::format("[entities-link] non-fatal: {}", linked.error().chain()));
      // Leaves the loop, not the function, so that mentions added by earlier batches are still
      // reported.
      break;
    }
    chunks += linked->chunks;
    mentions += linked->mentions;
    if (linked->last_rowid != watermark) {
      watermark = linked->last_rowid;
      set_metadata(core_db, kWatermarkKey, std::to_string(watermark));
    }
    // Fewer than 5000 chunks means none were left over. A batch of exactly 5000 costs one more,
    // which may find nothing.
    if (linked->chunks < static_cast<std::uint64_t>(kBatchSize)) break;
  }
  if (mentions > 0)
    memory::write_stderr_line(
        fmt::format("[entities-link] {} new chunk(s) → {} mention(s)", chunks, mentions));
}

}  // namespace orv::daemon
