// `mem reextract --status`: how far the gateway history drain has read,
// against the newest gateway message. Only reads: both files are opened as
// read-only snapshots and nothing is created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>

#include "util/error.h"

namespace orv::cli::mem {

// "[reextract] watermark {w} / max gateway row {m} ({m - w} rows behind,
// incl. filtered rows)" and a line end.
std::string reextract_status_line(std::int64_t watermark, std::int64_t max_row);

// Reads the watermark ('history_reextract_last_id' of orv-core.db's
// metadata, 0 when missing) and the largest gateway_messages id of
// <root>/MCP-servers/orv-console/gateway.db (0 when that cannot be read),
// and prints the line. A core database that does not open is the error.
Status reextract_status(const std::filesystem::path& root, std::ostream& out);

}  // namespace orv::cli::mem
