// A circle's ledger on disk and what is made of it: reading
// `memory/imports/circle/<id>/ledger.json`, folding every delta it holds into
// the circle's live facts (the same facts for the same deltas, whatever order
// they arrived in), and rendering those facts as the circle's `store.md`.
//
// Pure functions over values, except read_ledger; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/circle_formats.h"
#include "util/error.h"

namespace orv::memory::import::circle {

// The live set is cut to the newest this many facts.
inline constexpr std::size_t kMaxLiveFacts = 5000;

// One live fact: the fact as its delta carried it, with that delta's time
// and contributor.
struct LiveFact {
  std::string id;
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> said_by;
  std::int64_t at = 0;
  std::string contributor;
  friend bool operator==(const LiveFact&, const LiveFact&) = default;
};

struct Folded {
  std::vector<LiveFact> facts;  // oldest first ("at", then fact id)
  std::uint64_t dropped = 0;    // the oldest ones cut by kMaxLiveFacts
};

// The folders and path keys of one circle, relative to the workspace.
// "memory/imports/circle": the parent of every circle's folder.
inline constexpr std::string_view kCirclesKey = "memory/imports/circle";
// "memory/imports/circle/<id>".
std::string folder_key(std::string_view circle_id);
// "memory/imports/circle/<id>/store.md": the store's path key in memory.db.
std::string store_key(std::string_view circle_id);
// "memory/imports/circle/<id>/ledger.json".
std::string ledger_key(std::string_view circle_id);
// "principal:circle:<id>".
std::string principal_id(std::string_view circle_id);

// The ledger at `path`; a missing file (or folder) is an empty ledger.
// Other read failures are the error; text that does not read as a ledger
// fails with "ledger {path} unreadable: {reader's message}".
Result<Ledger> read_ledger(const std::filesystem::path& path);

// Folds the deltas ordered by epoch, seq, then id: "add" makes its fact
// live; "forget" takes its target out only when asked by the contributor
// who made it live; "correct" takes its target out and makes its fact live,
// keeping the target aside so that a correct back to the earlier id brings
// the earlier fact back as it was. Other deltas change nothing.
Folded fold(const std::map<std::string, Delta>& deltas);

// A fact text as one bullet may hold it: sanitised, white space collapsed
// to single blanks, every leading "- " taken off, cut to `max_chars`
// characters, its meta separators defused. Empty when nothing is left.
std::string one_line_fact(std::string_view raw, std::size_t max_chars);

// The store's text: "## Imported memory (circle: {name}, import:circle)",
// a blank line, then "- [TAG] text\n" per live fact with a text (the tag
// prefix only for 1-20 of A-Z and "_"). The name is sanitised, its white
// space collapsed and cut to 60 characters; "your circle" when empty.
std::string store_text(std::string_view circle_name, std::span<const LiveFact> facts);

// The name of the circle's principal and circle rows: trimmed, cut to 80
// characters; "a circle" when empty.
std::string display_name(std::string_view circle_name);

}  // namespace orv::memory::import::circle
