// Importing a memory pack (the ZIP that `mem export` writes on another
// install): every Markdown entry becomes a file below
// "memory/imports/pack/{label}/" of the workspace folder and is indexed
// again by this install; "chunks.jsonl" and the stored embeddings are not
// used. The manifest only names the label and tells whether the pack was
// embedded with another model. Blocking, on the calling thread; the pure
// routines are thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "memory/import/import_file.h"
#include "memory/import/import_report.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

// The folder name a manifest "name" gives: its letters and digits (any
// script), "-", "_" and "." in order, every other character dropped, then
// leading and trailing "." taken off; "pack" when nothing is left. "Family
// Vault" gives "FamilyVault", "../x" gives "x".
std::string pack_label(std::string_view name);

// The relative path an entry name is written under, its components joined
// by "/": "/" and "\" both separate, empty and "." components are dropped.
// Nothing (unsafe) for a name that begins with a separator or a drive
// ("C:"), that has a ".." component, or that leaves no component.
std::optional<std::string> pack_entry_path(std::string_view name);

// Imports the pack at `pack` into `root` (the folder that holds "memory/").
// In archive order, each file entry whose lower-cased name ends in ".md" is
// sanitised (flagged lines warned as "{name}:{line} — {text}") and written
// as "{label}/{path}" with its DOS time (read as local time) as modified
// time. The label is the pack's file stem, or pack_label of a string
// manifest "name"; a string manifest "embedding_model" other than
// embeddings::active_model_id warns "manifest.json:0 — pack
// embedding_model '{}' != local '{}' (markdown re-embedded)". An unsafe name is skipped with
// "{name}:0 — unsafe pack path skipped"; content that is not UTF-8 or is
// over the file limit is skipped. Errors: "pack file does not exist:
// {path}" (as given), "open pack {path}", "read pack zip {path}"
// (canonical; before any job row), "read pack entry name", the total-bytes
// limit, and a failing job row or write. A real run starts and finishes
// its job row; a dry run leaves no row and no file.
Result<ImportReport> import_pack(db::Database& db, const std::filesystem::path& root,
                                 const std::filesystem::path& pack, bool dry_run,
                                 const ImportWriteSeams& seams = {});

}  // namespace orv::memory::import
