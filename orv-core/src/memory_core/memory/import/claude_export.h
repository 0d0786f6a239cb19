// Importing a Claude data export (the .zip or the folder it was extracted
// to): its conversations go to the gateway database, its account memory
// and its projects become markdown files under "memory/imports/claude/".
// Blocking, on the calling thread; the pure routines are thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "memory/import/import_file.h"
#include "memory/import/import_report.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

class ExportSource;

// The text of one turn: the `text` strings of its `content` blocks of type
// "text", joined by a blank line; when that is blank, the turn's `text`
// string; else empty. Untrimmed.
std::string message_text(const nlohmann::json& turn);

// The `conversations_memory` string of the first element of `memories` (an
// array) that has one; nothing when it is blank or there is none.
std::optional<std::string> claude_memory_text(const nlohmann::json& memories);

// A project's file name: ASCII letters lower-cased, ASCII digits and
// non-ASCII letters and digits kept, every other character "-"; outer "-"
// taken off (inner runs stay); "project" when nothing is left.
std::string project_slug(std::string_view title);

// One file of the export, read through `source`: its text, nothing when the
// export has no such file, or the read's error.
Result<std::optional<std::string>> read_export_file(ExportSource& source, std::string_view name);

// Imports the export at `export_path`: conversations with a usable turn are
// stored in `gateway_db` as "import:claude:<uuid>", the memory summary as
// "memory/imports/claude/memory.md" and each project as
// "memory/imports/claude/projects/<slug>.md" below `root`. The whole export
// is read and checked before the job row (running) or any write; the job
// ends "extracting" when conversations were stored, else "done". A dry run
// counts and writes nothing. An optional file over the size limit is
// skipped with a warning; conversations.json over it, an export past the
// total or an archive past the entry limit is an error before any write.
Result<ImportReport> import_claude_export(db::Database& db, const std::filesystem::path& root,
                                          const std::filesystem::path& gateway_db,
                                          const std::filesystem::path& export_path, bool dry_run,
                                          const ImportWriteSeams& seams = {});

}  // namespace orv::memory::import
