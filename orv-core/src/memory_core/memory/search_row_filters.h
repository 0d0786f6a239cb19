// The row filters of the memory search command and the order it runs them
// in: the JSON rows of a search answer narrowed to one principal's rows or
// to a vault's current members, then cut to the requested count. The rows
// are the search's own objects; no row is reordered, copied or changed.
//
// Pure apart from what the caller's search and vault lookup do.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace orv::memory {

using SearchRows = std::vector<nlohmann::json>;
using VaultMembers = std::unordered_set<std::string>;

// Keeps exactly the rows whose "principal_id" is a text equal to `principal`
// byte for byte; a row that is not an object, lacks the key or holds
// anything but a text goes.
void keep_principal_rows(SearchRows& rows, std::string_view principal);

// Keeps exactly the rows whose "chunk_id" is a text that `members` holds.
void keep_vault_rows(SearchRows& rows, const VaultMembers& members);

// Drops the rows a search demoted: those marked "superseded": true and those
// whose "score_breakdown" holds a "dup_mult" or "superseded_mult" below 1.
void hide_demoted_rows(SearchRows& rows);

// The requested count as the search command serves it: 0 counts as 1, and
// at most 50.
std::size_t bounded_row_count(std::size_t requested);

// "[mem-search] principal {}: dropped {} row(s) that were not that principal's"
std::string principal_drop_note(std::string_view principal, std::size_t dropped);

struct RowFilterRequest {
  std::size_t count = 10;
  std::optional<std::string> principal;  // resolved and checked by the caller
  std::optional<std::string> vault;      // ignored when a principal is given
};

struct RowFilterSeams {
  // The search for this many rows, best first.
  std::function<Result<SearchRows>(std::size_t)> search;
  // The chunk ids of the named vault's current members ("no vault named
  // '{}'" and the other lookup errors end the command).
  std::function<Result<VaultMembers>(std::string_view)> vault_members;
  // Where the principal filter's note goes (standard error in the command).
  std::function<void(std::string_view)> note;
};

// Searches, filters and cuts: with a principal only its filter runs (with
// the note when it dropped rows); with a vault and no principal the search
// asks for 50 rows and, when the name is not empty, keeps the members'.
// Errors of the search and of the vault lookup are returned unchanged.
Result<SearchRows> search_rows_filtered(const RowFilterRequest& request, const RowFilterSeams& seams);

}  // namespace orv::memory
