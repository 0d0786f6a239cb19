// Memory export: one install's memory written as a memory pack (the layout
// is pack_format.h's), either whole or the chunks one vault selects. The
// export reads memory.db and the workspace and changes neither. The pack is
// built in a private (0600) temporary file beside the target and renamed
// over it only once complete, so a failed export leaves any earlier pack as
// it was; a target that is a symbolic link keeps the link and has the file
// it points to replaced.
//
// Thread-safe: the Database's lock is held only while chunk rows and the
// vault are read, never while the archive is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "memory/pack_format.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::export_ {

struct PackOptions {
  std::optional<std::string> project{};  // without a vault: chunks of no project or this one
  std::optional<std::string> vault{};    // the vault whose members make the pack
  bool include_imports = false;        // without a vault: also "import:" chunks and memory/imports/
};

struct PackSummary {
  std::string path;  // the output path as text
  std::uint64_t file_count = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t embedding_count = 0;
};

// Writes the pack of `workspace` (the folder holding MEMORY.md and memory/)
// to `output`. Errors: "create pack {output}" over the system error; the
// vault lookup's "no vault named '{}'"; the resolution's, the memory
// folder listing's and the database's errors; the ZIP writer's; "write pack
// {output}" over the atomic write's failed flush or rename (its test seam,
// util::fail_renames_for_testing, makes the rename fail).
Result<PackSummary> export_pack(db::Database& memory_db, const std::filesystem::path& workspace,
                                const std::filesystem::path& output, const PackOptions& options);

// The chunk rows a pack may carry: live chunks (not archived, not hidden:
// invalid_at NULL) with their embedding. Without `vault_selected`, chunks
// whose scope is LIKE 'import:%' are left out unless `include_imports`,
// and with `project` only chunks of no project or that project come. Rows
// that do not read (a NULL or wrongly typed column) are skipped. No order.
Result<std::vector<PackChunk>> pack_chunk_rows(db::Database& memory_db, bool vault_selected,
                                               bool include_imports,
                                               const std::optional<std::string>& project);

// The manifest's "install_id": the first 16 lower-case hex digits of the
// SHA-256 of the workspace's canonical path as text (the path as given
// when it cannot be made canonical).
std::string install_id(const std::filesystem::path& workspace);

}  // namespace orv::memory::export_
