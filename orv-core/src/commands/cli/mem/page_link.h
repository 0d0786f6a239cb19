// `mem page-link` and `mem page-match`: the web page a memory came from.
// page-link stamps one existing chunk with a page, in the database and as a
// "page:" word in the chunk's line of its memory file; page-match answers
// what memory holds about one page, in two exact tiers (this page, the rest
// of its site), with the library documents of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::cli::mem {

// The list-item line `line` with the page stamp "page:{page_key}": an
// existing "page:" word of the head (before the first " | ") replaced, or
// the word added at the end of the head, the head's words joined by single
// blanks; a line without " | " gets "page:{key} | " right after its
// marker. None when the line is no list item ("- " or "* " after its
// indentation).
std::optional<std::string> stamped_line(std::string_view line, std::string_view page_key);

// What stamping a memory file's text gives.
struct FileStamp {
  enum class Kind { NoLine, Same, Changed } kind = Kind::NoLine;
  std::string text;  // the new text when Changed ("\n" line ends)
};

// The stamp of the chunk's line in `text`: the line at `start_line`
// (1-based) when it is a list item holding the first 60 characters of the
// trimmed chunk text, else the one line of the file that is, else NoLine
// (none, or several). Same when the stamp is already there.
FileStamp stamp_file_text(std::string_view text, std::int64_t start_line, std::string_view chunk_text,
                          std::string_view page_key);

// `mem page-link <chunk_id> --url <url>`. A URL that is no http(s) page is
// answered on `out` (exit 0) before any database is opened. Otherwise
// memory.db at `memory_db` is opened, the chunk stamped and, when its path
// is a "memory/" file under `workspace`, the file's line stamped through
// the safe rewrite; a page key holding white space or "|" is written to
// the database only. Prints "linked {id} → {key}", "no chunk with id {id}"
// or the JSON answer.
Status page_link(const std::filesystem::path& memory_db, std::string_view chunk_id, std::string_view url,
                 bool json, const std::filesystem::path& workspace, std::ostream& out);

// The row limit per tier of page-match: 0 is 1, above 200 is 200.
std::int64_t page_match_limit(std::size_t top_k);

// `mem page-match <url>`: the page's and the site's facts (none on the brand
// stack) and library documents (at most 10 per tier), as text or JSON.
Status page_match(const std::filesystem::path& memory_db, std::string_view url, std::size_t top_k, bool json,
                  std::ostream& out);

}  // namespace orv::cli::mem
