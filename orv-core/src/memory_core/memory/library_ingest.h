// Library ingest: one file on disk becomes memory. Its text is extracted,
// cut to the per-document chunk ceiling, indexed in document mode under the
// key "scan:" + its absolute path, its chunks marked as document body, and
// the document registered as its `memory_sources` row. Every library lane
// (a file or folder added by hand, a URL, page text, the watched-source
// sync) ends here.
//
// Blocking: runs on the calling thread and sleeps between the retries of a
// locked database. Each statement takes the database's lock for itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::sync {
struct Embedder;
}

namespace orv::memory::library {

// What one ingest did.
struct IngestOutcome {
  std::string source_key;    // "scan:" + the absolute path
  std::string kind;          // the document kind's label
  std::string display_name;  // as stored
  std::int64_t source_id = 0;         // 0 when the id could not be read back
  std::uint64_t chunk_count = 0;      // chunks under the key after indexing
  std::uint64_t extracted_chars = 0;  // byte length of the extracted section texts
  bool truncated = false;  // the extractor cut the text, or the chunk ceiling fired
  bool unchanged = false;  // the indexed text was already current: no chunk written
  friend bool operator==(const IngestOutcome&, const IngestOutcome&) = default;
};

// The per-document chunk ceiling when ORV_LIBRARY_MAX_CHUNKS is unset or
// not an unsigned decimal number.
inline constexpr std::uint64_t kDefaultMaxChunks = 400;

// ORV_LIBRARY_MAX_CHUNKS read as an unsigned decimal (an optional leading
// "+"); anything else gives the default.
std::uint64_t max_chunks_from_env();

// What the ingest leaves to its caller; the defaults are the process's own.
struct IngestSeams {
  // The embedder handed to the indexer; nullptr: the process's models.
  const sync::Embedder* embedder = nullptr;
  // The wait between the retries of a locked database.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Ingests `path` (relative to the current folder or absolute) with the
// person's flags, which an ingest only ever turns on. Errors: "cannot
// resolve {path}" over the cause; "unsupported file type: {absolute path}"
// (nothing written); the extraction's message (the source recorded as
// broken with it); "indexing failed for {absolute path}" over the index
// error (after up to three retries of a locked database, 500 ms, 1 s and
// 2 s apart); a failing scope mark, card reset or row upsert.
Result<IngestOutcome> ingest_file(db::Database& memory_db, const std::filesystem::path& project_root,
                                  const std::filesystem::path& path, bool watch, bool inject_opt_in,
                                  const IngestSeams& seams = {});

}  // namespace orv::memory::library
