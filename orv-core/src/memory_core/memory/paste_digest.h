// The paste digest of `mem export`: one markdown text for another
// assistant's memory box, and the two pieces it is made of (the pinned and
// recent chunk texts it lists, and the rule that turns one chunk text into
// one markdown bullet).
//
// Thread-safe: digest_rows holds the Database's lock for both statements;
// append_digest_bullet touches only the buffer it is given.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::export_ {

// The texts as stored, newest first; nothing is de-duplicated.
struct DigestRows {
  std::vector<std::string> pinned;  // at most 200
  std::vector<std::string> recent;  // at most 500
};

// Live (not superseded, not forgotten) chunks outside the "import:" scopes;
// archived chunks stay in. A row whose text is not readable text is left out
// after the limit, so a list may come back shorter than its limit. A failing
// statement is the error, and nothing of the pinned list is kept.
Result<DigestRows> digest_rows(db::Database& memory_db);

// Appends "- <body>\n": the text trimmed, every leading "- " removed, and
// for a stored fact line (the text holds "scope:" and something follows its
// first "|") only what follows that bar, trimmed.
void append_digest_bullet(std::string& out, std::string_view text);

// The digest: "# My memory (exported from orv)\n\n", the trimmed MEMORY.md
// of `workspace` and "\n\n" (when it reads as text and is not blank), then
// "## Pinned\n\n" with a bullet a pinned text and "\n", then "## Recent\n\n"
// with a bullet a recent text (a section only when it has a text). Longer
// than `budget` characters: the first `budget` characters, cut at their last
// line feed (the feed dropped; kept whole when there is none), then
// kTruncationMarker. Fails only with digest_rows' error.
inline constexpr std::string_view kTruncationMarker = "\n\n_(truncated to fit the paste budget)_\n";
Result<std::string> claude_paste_digest(db::Database& memory_db, const std::filesystem::path& workspace,
                                        std::size_t budget);

}  // namespace orv::memory::export_
