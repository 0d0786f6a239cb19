// The memory file scanner: brings a folder tree of the person's own notes
// into memory.db under keys "scan:" + canonical root + "/" + relative path,
// through the per-file indexer of memory sync (so unchanged files cost a
// content hash), and takes scanned documents out again: a whole root, or the
// documents whose files are gone. Memory sync never purges "scan:" keys;
// these operations are the only way such chunks leave memory.
//
// Everything runs on the calling thread. The store operations hold the
// database's lock for their whole run; scan_tree holds it only inside the
// indexer. Nothing here prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::scanner {

// The result of a scan or of a removal.
struct ScanReport {
  std::string root;           // the root as text, canonical where that worked
  std::uint64_t files = 0;    // files whose chunks were (re)written
  std::uint64_t chunks = 0;   // chunks written over those files
  std::uint64_t skipped = 0;  // unchanged, over the size limit, or not UTF-8 text
  std::uint64_t removed = 0;  // chunks un-indexed by a removal; 0 for a scan

  friend bool operator==(const ScanReport&, const ScanReport&) = default;
};

// One scanned document whose file is gone.
struct MissingDocument {
  std::string key;           // memory_chunks.path, "scan:" included
  std::string file_path;     // the file the key names
  std::uint64_t chunks = 0;  // its rows, archived ones included (0 when the count failed)
  bool dir_exists = false;   // whether the file's folder is still there

  friend bool operator==(const MissingDocument&, const MissingDocument&) = default;
};

// Files larger than this are left alone.
inline constexpr std::uint64_t kMaxFileBytes = 524'288;

// The per-file indexer of memory sync: indexes `text` under `key` and
// answers the number of chunks written, 0 when the text is unchanged since
// its last index. A failure (database or embedding) is an error, never 0.
using IndexFile = std::function<Result<std::uint64_t>(
    db::Database& db, const std::filesystem::path& workspace, std::string_view key,
    std::string_view text, bool document_mode)>;

// Indexes every file under `root` that the walk lets through (scanner_walk.h),
// `include` defaulting to "*.md", in document mode false. Fails before
// writing anything with "scan root does not exist: <root as given>" (the
// cause beneath), "scan root is not a directory: <canonical root>", "bad
// --glob pattern: <p>" or "bad --exclude pattern: <p>"; an indexer failure
// ends the scan with that error, the files indexed before it staying.
Result<ScanReport> scan_tree(db::Database& db, const std::filesystem::path& workspace,
                             const std::filesystem::path& root,
                             const std::vector<std::string>& include,
                             const std::vector<std::string>& exclude, const IndexFile& index_file);

// Un-indexes every document scanned under `root` (canonicalised when it
// still exists, else taken as given): its chunks, their embeddings, the
// watermarks, and the prompt cache. Only keys under exactly that root go,
// whatever "%", "_" or "\" its name holds. Leaves a "mem scan --remove"
// receipt. Only `root` and `removed` of the report are set.
Result<ScanReport> remove_scan_root(db::Database& db, const std::filesystem::path& root);

// The scanned documents whose files cannot be found, in the order of
// scanned_paths.
Result<std::vector<MissingDocument>> list_missing_documents(db::Database& db);

// Un-indexes the missing documents whose folder still exists, or all of
// them with `force` (a deleted folder and an unplugged drive look alike).
// Answers (documents un-indexed, chunks they held as listed). A failed
// removal stops the loop with its error; those before it stay removed.
Result<std::pair<std::uint64_t, std::uint64_t>> prune_missing_documents(db::Database& db,
                                                                        bool force);

// --- Store operations ---

// The distinct "scan:" paths of chunks not archived, in SQLite's order;
// rows that are not text are passed over.
Result<std::vector<std::string>> scanned_paths(db::Database& db);
// The chunks of one path, archived ones included.
Result<std::uint64_t> chunk_count(db::Database& db, std::string_view path);
// Deletes the path's embeddings, then its chunks (leaving a "mem scan
// --prune-missing" receipt of them), then its watermark; answers the
// watermark rows deleted. Each step is its own statement: the first failure
// ends it, the steps before it standing.
Result<std::uint64_t> remove_path(db::Database& db, std::string_view path);

}  // namespace orv::memory::scanner
