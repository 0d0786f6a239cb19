// Importing an agent workspace: the already-distilled Markdown memory of an
// OpenClaw workspace (~/.openclaw/workspace) or a Hermes home (~/.hermes,
// with its profiles/<name>/), given as a folder or as a .zip of one. Every
// Markdown file becomes one file below "memory/imports/openclaw/{label}/".
// Blocking, on the calling thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/import_file.h"
#include "memory/import/import_report.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import {

// A profile of a workspace root: a folder below its "profiles" that is
// itself a workspace root.
struct WorkspaceProfile {
  std::string name;  // the folder's own name as text (invalid sequences replaced)
  std::filesystem::path path;
  friend bool operator==(const WorkspaceProfile&, const WorkspaceProfile&) = default;
};

// One Markdown file to import.
struct WorkspaceFile {
  std::string label;           // below the import folder, "/"-separated
  std::filesystem::path path;  // on disk
  friend bool operator==(const WorkspaceFile&, const WorkspaceFile&) = default;
};

// The first folder below "memory/imports/openclaw/": every character that is
// not an ASCII letter or digit, ".", "-" or "_" becomes one "_" (a non-ASCII
// character too); an empty, "." or ".." result becomes "root".
std::string source_slug(std::optional<std::string_view> name);

// True when `folder` holds a file MEMORY.md, a file USER.md, a folder memory
// or a folder memories (links followed).
bool is_workspace_root(const std::filesystem::path& folder);

// The sub-folders of "{root}/profiles" that are workspace roots, sorted by
// name (bytes), then path; none when "profiles" is missing or unreadable.
std::vector<WorkspaceProfile> list_profiles(const std::filesystem::path& root);

// `folder` when it is a workspace root or has profiles; else, with depth
// left, the first such folder among its sub-folders in ascending path
// order, searched depth first. None when there is none.
std::optional<std::filesystem::path> find_workspace_root(const std::filesystem::path& folder,
                                                         int depth);

// Appends, depth first in listing order, every file of `folder` whose
// extension is exactly ".md", labelled "{prefix}/{path relative to base}".
// Folder links are followed, but no folder (by device and inode) is entered
// twice, so a cycle of links ends. Unreadable folders and entries add
// nothing.
void walk_markdown(const std::filesystem::path& folder, const std::filesystem::path& base,
                   std::string_view prefix, std::vector<WorkspaceFile>& files);

// Appends the memory files of one root or profile folder: MEMORY.md
// ("{prefix}/MEMORY-imported.md"), USER.md ("{prefix}/USER-imported.md"),
// the walk of memory/ ("{prefix}/memory/..."), then that of memories/
// ("{prefix}/memories/...", where USER.md and MEMORY.md directly inside get
// their "-imported" names).
void collect_workspace_files(const std::filesystem::path& root, std::string_view prefix,
                             std::vector<WorkspaceFile>& files);

// What the workspace importer leaves to its caller.
struct WorkspaceSeams {
  ImportWriteSeams write;  // handed to every write_import_file
};

// Imports one resolved root (and its profiles) under `label`; `origin` (the
// resolved folder or .zip) names the job and the messages.
//  - No file found: "nothing to import from {origin} — expected MEMORY.md,
//    USER.md, a memory/ directory or a memories/ directory (Hermes profiles:
//    profiles/<name>/memories/)." Nothing recorded.
//  - A real run starts the "openclaw" job before its first write and
//    finishes it after its last; a dry run records nothing and writes
//    nothing, yet counts files and chunks.
//  - Passed over and counted in `skipped`: a file that cannot be read or is
//    not UTF-8; one over ORV_IMPORT_MAX_FILE_BYTES (with the limit's skip
//    warning under its label); a label write_import_file refuses as unsafe
//    ("{label}:0 — unsafe import path skipped").
//  - Each flagged line warns "{label}:{line} — {text}". Any other failure of
//    the job row or a write ends the import, earlier files staying.
Result<ImportReport> import_workspace_root(db::Database& db, const std::filesystem::path& workspace,
                                           const std::filesystem::path& root, std::string_view label,
                                           const std::filesystem::path& origin, bool dry_run,
                                           const WorkspaceSeams& seams = {});

// The command's entry: `path` is a workspace folder (imported under the
// slug of its last component, not searched below itself) or a .zip of one
// (any letter case; extracted to a fresh private folder that is removed
// afterwards, the root searched three levels deep, imported under the slug
// of the file's stem). Only file entries with a safe relative name (split
// at "/" and "\", no "..", no drive, not absolute), the extension "md" in
// any case and no "__MACOSX" component are extracted; link entries never.
// Errors, {} the resolved path unless said:
//  - "openclaw/hermes root does not exist: {path as given}" (context);
//  - "{} is a file. An OpenClaw/Hermes import takes a workspace DIRECTORY
//    (~/.openclaw/workspace, ~/.hermes) or a .zip of one.";
//  - contexts "temp dir for the export zip", "open export zip: {}", "not a
//    readable .zip archive: {}", "write extracted {entry}";
//  - the import limits: more than ORV_IMPORT_MAX_ENTRIES entries or
//    ORV_IMPORT_MAX_TOTAL_BYTES extracted end the run (an entry over
//    ORV_IMPORT_MAX_FILE_BYTES is skipped with its warning);
//  - "{} holds no .md files — ..." and "{} has {n} markdown file(s) but none
//    where an OpenClaw/Hermes home keeps them (...)";
//  - and those of import_workspace_root.
Result<ImportReport> import_workspace(db::Database& db, const std::filesystem::path& workspace,
                                      const std::filesystem::path& path, bool dry_run,
                                      const WorkspaceSeams& seams = {});

}  // namespace orv::memory::import
