// The two pieces the paste digest of `mem export` is made of: the pinned and
// recent chunk texts it lists, and the rule that turns one chunk text into
// one markdown bullet.
//
// Thread-safe: digest_rows holds the Database's lock for both statements;
// append_digest_bullet touches only the buffer it is given.
#pragma once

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

}  // namespace orv::memory::export_
