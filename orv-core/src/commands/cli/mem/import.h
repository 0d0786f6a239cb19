// `mem import`: memory that another tool holds brought into memory.db under
// "memory/imports/<source>/" — a distilled source (vault, agent workspace,
// agent file, pack) copied in, a chat export written to the gateway's
// database and distilled now or later, or one captured conversation read
// from standard input. Every real import closes with a near-duplicate pass
// over the new chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::fact_groups {
struct IncrementalReport;
}

namespace orv::cli::mem {

// When a conversation import distils its memory.
enum class ExtractMode {
  Background,  // the daemon's import extractor drains the job later
  Now,         // in the foreground, before the command ends
  Skip,        // nothing now
};

// Trimmed and lower-cased: "bg"/"background", "fg"/"foreground"/"now",
// "skip"/"none"; nothing for any other word.
std::optional<ExtractMode> parse_extract_mode(std::string_view text);

// The chunk cap of the near-duplicate pass: ORV_IMPORT_DEDUP_MAX, trimmed,
// an unsigned decimal with an optional leading "+"; 5000 when it is unset
// or not such a number.
std::size_t import_dedup_max();

// The incremental near-duplicate pass (cosine 0.88, overlap 0.4) over at
// most `cap` unexamined chunks. A failure is the notice "[mem import]
// non-fatal: near-duplicate pass failed: {chain}" on `err` and nothing.
std::optional<memory::fact_groups::IncrementalReport> near_duplicate_pass(db::Database& db, std::size_t cap,
                                                                          std::ostream& err);

// The lines that follow a report with `flagged` entries: a blank line, "⚠
// {n} line(s) flagged for review (kept, not dropped):", the first 20 as
// "  - {line}", and "  … and {n - 20} more" past 20. Empty for none.
std::string flagged_block(const std::vector<std::string>& flagged);

// The folder or file to import from. `path` when given; else, for a source
// typed exactly "hermes" or "openclaw", the one workspace found under the
// home folder (announced on `out` as "Found your {source as typed}
// workspace: {folder}"); more than one, none, or any other source without a
// path is an error.
Result<std::filesystem::path> import_path(std::string_view source, const std::optional<std::filesystem::path>& path,
                                          std::ostream& out);

struct ImportRequest {
  std::string source;  // as typed
  std::filesystem::path path;
  bool dry_run = false;
  bool digest = false;
  std::string extract;  // as typed; read for conversation sources only
};

// The import of a file or folder into the workspace `workspace`, with the
// gateway database of `project` for chat exports; its lines on `out`, the
// notices on `err`.
Status import(const std::filesystem::path& memory_db, const std::filesystem::path& project,
              const std::filesystem::path& workspace, const ImportRequest& request, std::ostream& out,
              std::ostream& err);

struct StdinImportRequest {
  std::string source;   // as typed
  std::string extract;  // as typed
  std::optional<std::string> url;
};

// One conversation of a conversation source, read from `input` (the whole
// of standard input), stored in the gateway database of `project` under its
// own job (distilled into `workspace` at once with the mode "now"), then
// the one-line JSON answer on `out`. A conversation without an
// id is stored under the id the gateway store derives from its content, and
// the answer names that id.
Status import_stdin_json(const std::filesystem::path& memory_db, const std::filesystem::path& project,
                         const std::filesystem::path& workspace, const StdinImportRequest& request,
                         std::string_view input, std::ostream& out, std::ostream& err);

}  // namespace orv::cli::mem
