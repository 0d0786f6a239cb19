// An edited copy of a MEMORY.md rendering turned into pin operations (the
// diff), the edited lines the diff cannot use (for a preview), and the
// operations carried out on memory.db (the apply). Shared by `mem edit` and
// the daemon's memory edit. The diff and the preview are pure; the apply
// locks the Database statement by statement, with no transaction around the
// operations: those applied before a failure stay applied.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::render {

struct RenderedBullet;  // render_text.h
struct PinnedMemory;    // pins.h

namespace pin_op {
// Pin `text` as a new fact under `section`.
struct Add {
  std::string section;
  std::string text;
  friend bool operator==(const Add&, const Add&) = default;
};
// Clear the pin of chunk `id`.
struct Remove {
  std::string id;
  std::string text;
  friend bool operator==(const Remove&, const Remove&) = default;
};
// Mark chunk `chunk_id` as wrong.
struct Reject {
  std::string chunk_id;
  std::string text;
  friend bool operator==(const Reject&, const Reject&) = default;
};
// Clear the pin of `id`, then pin `text` under `to_section`.
struct Move {
  std::string id;
  std::string text;
  std::string to_section;
  friend bool operator==(const Move&, const Move&) = default;
};
}  // namespace pin_op

using PinOp = std::variant<pin_op::Add, pin_op::Remove, pin_op::Reject, pin_op::Move>;

// The debug form: the variant's name and its fields in declared order,
// `Move { id: "…", text: "…", to_section: "…" }`, texts quoted.
std::string debug_form(const PinOp& op);

// The text two lines are matched by: trimmed, every leading "- " taken off,
// trimmed again (the text a pin stores).
std::string bullet_key(std::string_view text);

// The operations that turn `current` (the rendering with its `bullets`)
// into `edited`, given the pinned chunks. New bullets (keys of 4 bytes or
// more) become Add; a pinned bullet now under another heading becomes Move
// (an unpinned one Add); a bullet gone from the edited text becomes Remove
// when pinned, Reject when it is a rendered fact with a chunk id. First the
// operations for the edited lines in their order, then those for the lines
// gone, in theirs; duplicates are kept. Never fails.
std::vector<PinOp> edit_diff(std::string_view current, std::string_view edited,
                             std::span<const RenderedBullet> bullets, std::span<const PinnedMemory> pins);

// The lines of `edited` that no operation can come from, trimmed, in order:
// every non-blank line that is no heading ("#"), no comment ("<!--"), no
// continuation (a leading blank or tab), not wrapped in "_", and no bullet
// ("- ", "* ") whose key has 4 bytes or more.
std::vector<std::string> edit_ignored_lines(std::string_view edited);

struct EditCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t rejected = 0;
  std::uint64_t moved = 0;
  friend bool operator==(const EditCounts&, const EditCounts&) = default;
};

// Carries out `ops` in order, pins made for `project` (none: global). The
// first failure ends the run and is the error: the pin's own for Add, one
// under "unpin" for Remove and Move, the database's for Reject.
Result<EditCounts> edit_apply(db::Database& memory_db, std::span<const PinOp> ops,
                              const std::optional<std::string>& project);

// Stamps chunk `chunk_id` invalid now with the class 'rejected'; the row
// stays. An unknown id changes nothing and is no error.
Status reject_chunk(db::Database& memory_db, std::string_view chunk_id);

}  // namespace orv::memory::render
