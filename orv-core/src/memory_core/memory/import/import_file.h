// Writing one imported file under "memory/imports/{kind}/" of the memory
// root and indexing it, and the small text rules every importer shares: the
// bullet form of an imported fact, the test that keeps the system's own
// output from coming back in, and the normaliser of export time stamps.
//
// Blocking: the writer runs on the calling thread; each database step takes
// the lock for itself. The text rules are pure and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "memory/import/import_source.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::sync {
struct Embedder;
}

namespace orv::memory::import {

// "- scope:import:{kind} | {fact}", or "- scope:import:{kind}
// project:{project} | {fact}" with a project; the fact trimmed, every
// leading "- " taken off, trimmed again. No line end.
std::string fact_bullet(ImportSource kind, std::optional<std::string_view> project, std::string_view fact);

// True when the first 600 characters of `text` hold "node_type: memory",
// "originSessionId:" or "rendered by orv-core memory_render" (exact,
// case-sensitive): files this system or an assistant's memory wrote.
bool is_generated_text(std::string_view text);

// The trimmed text: empty stays empty; an RFC 3339 date-time becomes
// "YYYY-MM-DD HH:MM:SS" in UTC; else a text longer than 18 bytes whose 11th
// byte is "T" becomes its first 19 bytes with each "T" a blank (a local
// clock reading, fraction dropped; the trimmed text unchanged when the cut
// would split a character); anything else comes back trimmed.
std::string normalize_timestamp(std::string_view text);

// "memory/imports/{kind}/{name}" with `name` split at "/" and "\" and its
// empty and "." components dropped; a ".." component or a drive ("C:") is
// refused with "unsafe import file name '{name}' — nothing written", as is a
// name that leaves nothing.
Result<std::string> import_relative_path(ImportSource kind, std::string_view name);

// True for a drive component of a name: an ASCII letter and ":" ("C:",
// "c:x"); the importers refuse such a component.
bool is_drive(std::string_view part);

// The last-modified time of the file at `path` (links followed), to the
// nanosecond; nothing when it cannot be examined.
std::optional<std::chrono::system_clock::time_point> modified_time(const std::filesystem::path& path);

// Sets the last-modified time of the file at `path` (links followed) to
// `at`, its access time left alone; a failure is ignored.
void set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point at);

// Whether `error` is that refusal of an unsafe name (from
// import_relative_path or write_import_file), which the folder importers
// count as skipped.
bool is_unsafe_import_name(const Error& error);

// What write_import_file leaves to its caller; the defaults are the
// process's own.
struct ImportWriteSeams {
  // The embedder handed to the indexer (and whose chunk ceiling a dry run
  // counts with); nullptr: the process's models.
  const sync::Embedder* embedder = nullptr;
};

// Writes `content` as the file "memory/imports/{kind}/{name}" below `root`
// and indexes it; answers the chunks it yields.
//  - Content that is_generated_text recognises answers 0: nothing written.
//  - The name is made safe by import_relative_path (its error, nothing written).
//  - A dry run answers the chunk count of the content and touches nothing.
//  - Otherwise the folders are made ("create import dir {parent}"); the
//    parent, links followed, must lie in "memory/imports/{kind}/" resolved
//    ("unsafe import file name '{name}' — nothing written"); the file is
//    replaced whole through the atomic writer ("write import file {path}");
//    `modified` becomes its last-modified time (a failure is ignored); it is
//    indexed (the indexer's error is the error) and its exact duplicates of
//    live facts are absorbed, a failure there printed as "[import]
//    non-fatal: exact-duplicate absorb failed for {rel}: {error}" and a fold
//    as "[import] {rel}: absorbed {n} exact duplicate(s)" on standard error.
Result<std::uint64_t> write_import_file(db::Database& db, const std::filesystem::path& root, ImportSource kind,
                                        std::string_view name, std::string_view content, bool dry_run,
                                        std::optional<std::chrono::system_clock::time_point> modified = std::nullopt,
                                        const ImportWriteSeams& seams = {});

}  // namespace orv::memory::import
