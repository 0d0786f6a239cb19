// The foreground drain of one conversation import job: the job's messages
// in the gateway console's gateway.db ("import:<source>:…") are read past
// the job's extract_watermark in batches, distilled by the memory
// extraction LLM, and appended as "- scope:import:<source> | …" bullets to
// the month's file memory/imports/<source>/extracted-YYYY-MM.md, which is
// then indexed before the watermark moves. Blocks on the LLM calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::gateway_extractor {

// The most messages one batch reads from the gateway.
inline constexpr std::size_t kImportBatchMessages = 200;

// "memory/imports/{source}/extracted-{YYYY-MM}.md", the key of a month's
// extracted file.
std::string extracted_file_key(std::string_view source, std::string_view year_month);

// "## Imported memory ({source})", the heading a new extracted file opens
// with.
std::string extracted_file_heading(std::string_view source);

// Drains up to `max_batches` batches of the job `job_id` whose stored source
// is `source`. Each batch takes, from <project>/MCP-servers/orv-console/
// gateway.db (opened read-only, never created), at most 200 messages of the
// conversations "import:<source>:%" whose rowid is above the job's
// extract_watermark, in rowid order; runs the extraction once per
// conversation of the batch; appends the bullets under the extracted file's
// lock to <workspace>/memory/imports/<source>/extracted-YYYY-MM.md (a new
// file opens with the heading); indexes that file into `memory_db`; and
// only then sets the watermark to the batch's last rowid. When no message
// is left the job moves to "done". Answers the bullets written. A missing
// gateway.db, an LLM, file, index or database failure is the error; the
// batches already drained stay drained.
Result<std::uint64_t> extract_import_job(db::Database& memory_db,
                                         const config::memory_config::MemoryConfig& config,
                                         const std::filesystem::path& project,
                                         const std::filesystem::path& workspace, std::string_view source,
                                         std::string_view job_id, std::uint32_t max_batches);

}  // namespace orv::gateway_extractor
