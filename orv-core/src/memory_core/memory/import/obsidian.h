// Importing an Obsidian vault (a folder of Markdown notes): each note copied,
// sanitised, to "memory/imports/obsidian/{vault}/{rel}", or, in digest mode,
// the notes handed to the extraction LLM twenty at a time and only the facts
// it distils written, as "{vault}/digest-NN.md". Blocking, on the calling
// thread; the digest waits for one LLM call per batch.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/import_file.h"
#include "memory/import/import_report.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::config::memory_config {
struct MemoryConfig;
}

namespace orv::memory::import {

// One note of the vault.
struct VaultNote {
  std::string rel;   // below the vault, components joined with "/"
  std::string text;  // as read
  std::optional<std::chrono::system_clock::time_point> modified;  // none when unreadable
};

// Notes per digest batch.
inline constexpr std::size_t kDigestBatchNotes = 20;

// The extraction routine a digest batch is handed to: the memory
// configuration and the batch's messages in, the facts they revealed out.
// The extraction lives in a layer above this one, so the caller supplies it
// (`mem import` binds memory_extraction::extract_from_conversation).
using ExtractFacts = std::function<Result<std::vector<std::string>>(
    const config::memory_config::MemoryConfig& config, std::span<const nlohmann::json> messages)>;

struct ObsidianSeams {
  ExtractFacts extract;    // needed by a digest run; a digest without one is refused up front
  ImportWriteSeams write;  // handed to every write_import_file
};

// One message per note, in order: {"role": "user", "content": "Note {rel}:\n"
// + the sanitised text}. Flagged lines are dropped here: a digest reports
// none.
std::vector<nlohmann::json> digest_messages(std::span<const VaultNote> batch);

// "{vault}/digest-{batch:02}.md": digest-01.md ... digest-100.md.
std::string digest_label(std::string_view vault, std::size_t batch);

// "# Obsidian digest — {vault} (batch {batch})", an empty line, one import
// bullet per fact (fact_bullet, obsidian, no project) joined by line ends,
// and a final line end.
std::string digest_content(std::string_view vault, std::size_t batch,
                           std::span<const std::string> facts);

// Imports the vault at `path` (made canonical) into the workspace `root`.
//  - Errors before anything is written: "vault does not exist: {path}" (as
//    given, the system's reason beneath), "vault is not a directory:
//    {canonical}", and a digest without an extraction routine.
//  - Notes are the "*.md" files (extension in lower case) the memory
//    scanner's walk lets through: hidden files and folders are never
//    entered, ignore files are honoured, links are not followed.
//  - Passed over and counted in `skipped`: a note that cannot be read or is
//    not UTF-8; one over ORV_IMPORT_MAX_FILE_BYTES (with the limit's skip
//    warning under "{vault}/{rel}"); the system's own output; a destination
//    write_import_file refuses as unsafe ("{label}:0 — unsafe import path
//    skipped"); in digest mode a batch whose extraction fails ("digest-{:02}:
//    extraction failed — {error}"), its number still used.
//  - Copy mode warns "{vault}/{rel}:{line} — {text}" for each flagged line.
//  - A dry run reads and asks the LLM as a real run does, but records no job
//    and writes nothing; a real run starts the job before its first write and
//    finishes it after its last. Any other failure of the job row or of a
//    write ends the import with that error, earlier files staying.
Result<ImportReport> import_obsidian_vault(db::Database& db, const std::filesystem::path& root,
                                           const std::filesystem::path& path, bool digest,
                                           bool dry_run, const ObsidianSeams& seams);

}  // namespace orv::memory::import
