// `mem reextract --status`; see reextract.h.
#include "cli/mem/reextract.h"

#include <fmt/format.h>

#include <ostream>

#include "cli/mem/open_memory_db.h"
#include "db/core_path.h"
#include "db/database.h"
#include "project/gateway_db_path.h"
#include "sqlite/sqlite.h"

namespace orv::cli::mem {
namespace {

// Reports how far the history watermark lies behind the newest gateway message. reextract_status
// reads the watermark from the core database, where a failed open or query is the error, then gets
// the largest id from max_gateway_row, where any failure counts as 0.
constexpr std::string_view kWatermark =
    "SELECT CAST(value AS INTEGER) FROM metadata WHERE key = 'history_reextract_last_id'";
// MAX over an empty table is NULL; COALESCE turns it into 0.
constexpr std::string_view kMaxGatewayRow = "SELECT COALESCE(MAX(id),0) FROM gateway_messages";

std::int64_t max_gateway_row(const std::filesystem::path& root) {
  auto path = project::gateway_db_path(root);
  if (!path) return 0;
  auto db = open_memory_db(*path);
  if (!db) return 0;
  auto max = (*db)->with([](db::Connection& c) { return c.query_int(kMaxGatewayRow); });
  return max ? *max : 0;
}

}  // namespace

std::string reextract_status_line(std::int64_t watermark, std::int64_t max_row) {
  return fmt::format("[reextract] watermark {} / max gateway row {} ({} rows behind, incl. filtered rows)\n",
                     watermark, max_row, max_row - watermark);
}

Status reextract_status(const std::filesystem::path& root, std::ostream& out) {
  auto core = open_memory_db(db::core_db_path(root));
  if (!core) return fail(core.error());
  // A missing row arrives as an error with its own code, a NULL value as an empty optional, so the
  // two need separate handling below.
  auto watermark = (*core)->with([](db::Connection& c) { return c.query_optional_int(kWatermark); });
  // No row and a NULL value both mean the drain never ran.
  if (!watermark && watermark.error().code() != sqlite::kNoRowsCode) return fail(watermark.error());
  const std::int64_t mark = watermark ? watermark->value_or(0) : 0;
  out << reextract_status_line(mark, max_gateway_row(root));
  return {};
}

}  // namespace orv::cli::mem
