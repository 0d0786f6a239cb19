// How the memory of a hub member or a hub's brand lies on disk: the
// principals that may be written, the folder of each below the workspace
// ("memory/imports/hub/{hub}/member/{member}" or
// "memory/imports/hub/{hub}/brand"), one markdown file per source, the
// folder's `sources.json` index, and the write or removal of one source file
// with its re-indexing into memory.db.
//
// Writes are whole-file atomic (util/atomic_write.h). Every read-change-write
// of a principal's folder holds the advisory lock file "sources.lock" in that
// folder, so writers in other processes take turns and never drop each
// other's `sources.json` entry. Blocking; each database step takes the
// database's lock for itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "memory/import/import_file.h"
#include "memory/import/principal_records.h"
#include "util/advisory_lock.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import::principal {

// A principal that imports may write: a hub member or a hub's brand.
struct WritablePrincipal {
  enum class Kind { Member, BrandHub };
  Kind kind = Kind::Member;
  std::string hub;
  std::string member;  // the member id ("m_" + 24 hex); empty for a brand
  std::string id;      // the canonical id, rebuilt from the parts

  // "principal:member:{hub}:{member}" / "principal:hub:{hub}:brand". The
  // parts are taken as they are: callers pass parts of a checked id.
  static WritablePrincipal member_of(std::string hub, std::string member);
  static WritablePrincipal brand_of(std::string hub);
  friend bool operator==(const WritablePrincipal&, const WritablePrincipal&) = default;
};

// The principal of a valid member or brand-hub id (no trimming); none for
// any other text.
std::optional<WritablePrincipal> writable_principal(std::string_view id);

// The principal's folder relative to the workspace, "/"-separated; none for
// a text that is not a valid member or brand-hub id.
std::optional<std::string> principal_label(std::string_view id);

// A source is "{kind}:{name}" with the kind "seed", "turn" or "knowledge".
// Errors: "source {quoted} must be seed:<…>, turn:<…> or knowledge:<…>"
// (no ":", or another kind); "source {quoted} must name something after
// {kind}: (one line, at most 300 bytes)" (a blank name, more than 300 bytes,
// or a C0/C1 control character anywhere).
Status validate_source(std::string_view source);

// "{kind}-{h}.md": the kind is the text before the first ":" (the whole
// source without one), h the first 16 lower-case hex digits of the SHA-256
// of the whole source. The same source gives the same name everywhere.
std::string source_file_name(std::string_view source);

// "## Imported memory ({id without "principal:"}, {kind}, import:hub)\n\n".
std::string import_header(std::string_view id, std::string_view source);

// Reads a `sources.json`: a missing file is an empty record; another read
// error is returned; a parse error reads "{path} unreadable: {reason}".
Result<PrincipalSources> read_sources(const std::filesystem::path& path);

// The sources of the principal's `sources.json` below `root`; "{quoted id}
// is not a hub principal" when the id has no folder.
Result<std::map<std::string, SourceEntry>> load_sources(const std::filesystem::path& root,
                                                        std::string_view id);

// Takes the principal folder's lock (the folder is made first), waiting up
// to two minutes for another holder. Writers of one principal's folder hold
// it around their whole read-change-write.
Result<util::AdvisoryLock> lock_principal_folder(const std::filesystem::path& root,
                                                 std::string_view folder);

// Writes `text` as the source's file (or, for an empty text, removes the
// file, its chunks and its entry), re-indexes it and rewrites
// `sources.json` naming the principal `id`; `hash` goes into the entry and
// `document` to the indexer. Answers the chunks indexed (0 for a removal).
// Errors: "{quoted id} is not a hub principal"; an unreadable
// `sources.json`, before anything is written; then the first file-system or
// database error, earlier steps kept. Takes the folder's lock.
Result<std::uint64_t> write_source_file(db::Database& db, const std::filesystem::path& root,
                                        std::string_view id, std::string_view source,
                                        std::string_view text, std::optional<std::string_view> hash,
                                        bool document, const ImportWriteSeams& seams = {});

// The same for a caller that already holds the folder's lock.
Result<std::uint64_t> write_source_file_locked(db::Database& db, const std::filesystem::path& root,
                                               std::string_view id, std::string_view source,
                                               std::string_view text,
                                               std::optional<std::string_view> hash, bool document,
                                               const ImportWriteSeams& seams = {});

// Removes one source of the principal; answers how many chunks carried its
// file's path and the principal before (a failed count is 0).
Result<std::int64_t> remove_source(db::Database& db, const std::filesystem::path& root,
                                   std::string_view id, std::string_view source,
                                   const ImportWriteSeams& seams = {});

// Whether a chunk of the source's file has an embedding; false for an id
// without a folder and on every failure.
bool source_is_embedded(db::Database& db, std::string_view id, std::string_view source);

// Writes the brand knowledge document `name` of `hub` as the source
// "knowledge:{name}": sanitised, trimmed, under the header, with `hash`;
// a text that leaves nothing removes the source. Answers the chunks indexed.
Result<std::uint64_t> write_knowledge_file(db::Database& db, const std::filesystem::path& root,
                                           std::string_view hub, std::string_view name,
                                           std::string_view text, std::string_view hash,
                                           const ImportWriteSeams& seams = {});

// "DELETE FROM memory_chunks WHERE principal_id = ?1".
Status delete_principal_chunks(db::Database& db, std::string_view principal_id);

// "DELETE FROM memory_files WHERE path LIKE ?1 ESCAPE '\'" with
// "{folder}/%", the folder's "%", "_" and "\" escaped: the file watermarks
// below that folder (relative to the workspace) and no other's.
Status delete_folder_file_rows(db::Database& db, std::string_view folder);

}  // namespace orv::memory::import::principal
