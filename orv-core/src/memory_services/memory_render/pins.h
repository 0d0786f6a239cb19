// Pinned memories: free texts stored as "pin-" chunks of memory.db, pins
// cleared again (a free-text pin is deleted with a removal receipt), the one
// read of every pinned row that the renderer, the edit and `mem pin --list`
// share, and the import of a hand-written MEMORY.md's bullets as pins.
//
// Every database call takes the Database's lock for its whole operation.
// Storing and unpinning each run in one BEGIN IMMEDIATE transaction, so a
// process killed part-way leaves a pin whole, or gone with its receipt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/chunker.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::render {

// One pinned memory as listed.
struct PinnedMemory {
  std::string id;
  // section_for_tag of the tag: "Preferences", "Decisions", "Identity",
  // "Heartbeat", "Boundaries" or "Notes".
  std::string section;
  std::string text;
  std::optional<std::string> project;  // none: a global pin
  std::optional<std::string> tag;      // the stored chunk_tag, as stored
  friend bool operator==(const PinnedMemory&, const PinnedMemory&) = default;
};

// Every row with pinned = 1, in rowid order. A row whose id or text is not
// text (or whose tag or project is neither text nor NULL) is skipped; a
// failing step ends the list there. Only a failure to prepare is an error.
Result<std::vector<PinnedMemory>> list_pinned_chunks(db::Database& memory_db);

// list_pinned_chunks with its failure under the context "list_pins".
Result<std::vector<PinnedMemory>> list_pins(db::Database& memory_db);

// Pinned chunks whose review_after has passed: id -> whole days since the
// chunk was created.
Result<std::map<std::string, std::int64_t>> pins_due_for_review(db::Database& memory_db);

// The tag a pin gets from its section name (ASCII case ignored, whole name):
// pref/preference/preferences PREF, boundary/boundaries BOUNDARY, identity
// IDENTITY, decision/decisions DECISION, heartbeat HEARTBEAT, else NOTE.
std::string tag_for_section(std::string_view section);

// The text a pin stores: trimmed, leading "- " runs removed, trimmed again.
std::string clean_pin_text(std::string_view text);

// The chunk that pinning `text` under `section` stores: id "pin-" + 16 hex
// digits of the SHA-256 of the cleaned text, path "pinned:" + the section in
// ASCII lower case, lines 0, scope "pinned", the section's tag, `project`.
// Fails with "pin text too short" when the cleaned text has under 4 bytes.
Result<chunker::Chunk> free_text_pin(std::string_view section, std::string_view text,
                                     const std::optional<std::string>& project);

// Pins `text` under `section`: stores free_text_pin's chunk, with an
// embedding of the active model when one can be made (silently none
// otherwise). Fails with "pin text too short", storing nothing, or with the
// storage error under "pin_text upsert". Returns the id.
Result<std::string> pin_text(db::Database& memory_db, std::string_view section, std::string_view text,
                             const std::optional<std::string>& project);

// Upserts `chunk` (with `embedding` when given) and sets pinned = 1,
// importance 9, archived 0, invalid_at NULL on `chunk_id`, in one
// transaction: either both happen or neither. A stored project id stays when
// the chunk has none.
Status store_pinned_chunk(db::Database& memory_db, const chunker::Chunk& chunk,
                          const std::optional<std::vector<float>>& embedding, std::string_view chunk_id);

// Clears the pin of `chunk_id`. A chunk with a file behind it keeps its row
// (pinned = 0, the count of rows changed). A free-text pin (path beginning
// "pinned:") loses its embedding, question keys and row, with one "mem unpin"
// receipt, all in one transaction: the count of rows deleted. 0 for an id
// that matches no chunk or whose path cannot be read.
Result<std::uint64_t> unpin_chunk(db::Database& memory_db, std::string_view chunk_id);

// One bullet of a curated MEMORY.md and the section it stands under.
struct CuratedEntry {
  std::string section;
  std::string text;
  friend bool operator==(const CuratedEntry&, const CuratedEntry&) = default;
};

// The bullets of a hand-written MEMORY.md in file order: "## " starts a
// section (before the first one: "Notes"), "- " or "* " (indented too)
// starts a bullet, a following text line continues it with one blank, and
// "# ", "_", "<!--" and blank lines end it.
std::vector<CuratedEntry> parse_curated(std::string_view text);

struct CuratedCounts {
  std::uint64_t pinned = 0;
  std::uint64_t skipped = 0;
  friend bool operator==(const CuratedCounts&, const CuratedCounts&) = default;
};

// Pins every bullet of the part of `text` before the auto-memory marker,
// globally; a rendered MEMORY.md imports nothing. Failures count as skipped.
CuratedCounts import_curated(db::Database& memory_db, std::string_view text);

}  // namespace orv::memory::render

namespace orv::memory_commands {

// `mem pin --list` text form: one line per pin, "{id}  [{section}]" then
// " ({project})" for a project pin, two blanks and the text as stored; the
// help line when there are none.
std::string pins_text(std::span<const memory::render::PinnedMemory> pins);

// The JSON form: one compact line {"count":n,"pins":[{"id","project",
// "section","text"}...]} with its line end.
std::string pins_json(std::span<const memory::render::PinnedMemory> pins);

// Opens `memory_db` read-only, reads the pins and writes one of the two
// forms to `out`. The open error as is; the read under "list_pins".
Status list_pins(const std::filesystem::path& memory_db, bool json, std::ostream& out);

}  // namespace orv::memory_commands
