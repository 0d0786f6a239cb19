// Memory references.
//
// `orv::refs`: the short stable handle of one stored memory ("m_" and 24
// lower-case hexadecimal digits).
//
// `orv::memory::refs`: citations inside chunk texts (a numbered section, a
// plan file, a daily memory file, a source location, a commit, an issue) as
// kept in `memory_refs` of memory.db: recognising them in a text, finding
// what the file-like ones point to on disk, reading unresolved rows back and
// filling in their targets later.
//
// Everything here is safe to call from any thread. The patterns are compiled
// once per process on first use. refresh_unresolved takes the database's lock
// for its read and again for its write-back, never while it searches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::sqlite {
class Statement;
}

namespace orv::refs {

// True exactly for "m_" followed by 24 of 0-9a-f (26 bytes in all).
// Allocates nothing.
bool is_memory_ref_id(std::string_view text);

}  // namespace orv::refs

namespace orv::memory::refs {

// The kinds of citation, in pattern order; the numbers are stable.
enum class RefKind : std::uint8_t { Section = 0, Plan, Memory, Source, Sha, Issue };

inline constexpr RefKind kRefKinds[] = {RefKind::Section, RefKind::Plan, RefKind::Memory,
                                        RefKind::Source,  RefKind::Sha,  RefKind::Issue};

// The kind as stored in `memory_refs.kind`: "section", "plan", "memory",
// "source", "sha", "issue".
std::string_view kind_text(RefKind kind);
// The kind of a stored text; exact, case-sensitive; nothing for any other.
std::optional<RefKind> parse_ref_kind(std::string_view text);

// One citation in a chunk text.
struct MemoryRef {
  std::string raw;                    // the matched text, byte for byte
  std::optional<std::string> target;  // what it points to now, when known
  std::size_t offset = 0;             // byte offset of raw in the chunk text
  RefKind kind = RefKind::Section;

  friend bool operator==(const MemoryRef&, const MemoryRef&) = default;
};

// One unresolved row of `memory_refs`.
struct RefRow {
  std::string chunk_id;
  std::int64_t offset = 0;
  RefKind kind = RefKind::Section;
  std::string raw;

  friend bool operator==(const RefRow&, const RefRow&) = default;
};

// The citations of a chunk text, sorted by offset, spans never overlapping,
// every target empty. Never fails.
std::vector<MemoryRef> resolve_refs(std::string_view text);

// A row from its four columns; nothing when `kind` is none of the six texts.
std::optional<RefRow> parse_ref_row(std::string_view chunk_id, std::int64_t offset,
                                    std::string_view kind, std::string_view raw);

// Steps `rows` (a prepared, bound query whose columns are chunk_id, offset,
// kind, raw in that order) to its end and hands each row on, in query order.
// A row with a column that cannot be read, or of an unknown kind, is passed
// over. Fails only when stepping fails.
Status read_ref_rows(sqlite::Statement& rows, const std::function<void(RefRow)>& each);

// The project folder a workspace folder belongs to: the grandparent of a
// folder ending in ".orv/workspace", else the folder itself.
std::filesystem::path project_folder(const std::filesystem::path& workspace);

// Fills in the target of each plan, memory, source and section citation that
// can be found under the project folder of `workspace`; a failed lookup
// leaves the target as it was. Sha and issue citations pass through. A path
// that is absolute or climbs out of the project folder is never looked up.
// Reads files and folders only; never fails (an unreadable entry counts as
// not found).
void resolve_file_targets(std::vector<MemoryRef>& refs, const std::filesystem::path& workspace);

struct RefreshCounts {
  std::uint64_t examined = 0;  // unresolved rows read
  std::uint64_t written = 0;   // targets written back

  friend bool operator==(const RefreshCounts&, const RefreshCounts&) = default;
};

// Re-resolves a random sample of at most `limit` unresolved plan, memory,
// source and section rows against `workspace` and writes the targets found.
// Fails with the database error of the read or of the first failing update;
// updates run before it stay.
Result<RefreshCounts> refresh_unresolved(db::Database& db, const std::filesystem::path& workspace,
                                         std::uint64_t limit);

}  // namespace orv::memory::refs
