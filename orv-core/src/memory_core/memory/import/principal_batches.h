// Fact batches of a member or brand principal: one batch of facts from one
// source becomes bullet lines of that source's file in the principal's
// folder, merged with the bullets already there unless the batch replaces
// the source; and the removal of everything a member principal holds.
// Blocking; a batch holds its principal folder's lock from reading the old
// file to writing `sources.json`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "memory/import/import_file.h"
#include "memory/import/principal_records.h"
#include "memory/import/principal_store.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::import::principal {

struct ApplyOutcome {
  std::uint64_t written = 0;         // bullet lines this batch added
  std::int64_t replaced = 0;         // the source's chunks before a replacing batch, else 0
  std::uint64_t chunks_indexed = 0;  // chunks of the written file, 0 when nothing was written
  friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

// The bullet line of one fact, or none when nothing is left of it: the text
// sanitised, its white space runs made single spaces, every leading "- "
// taken off, cut to 1000 characters and its meta separators neutralised;
// then "- " + "[TAG] " (only for a trimmed tag of 1-20 of "A"-"Z" and "_",
// any other tag dropped) + the text.
std::optional<std::string> fact_line(const Fact& fact);

// Applies one batch for `who` (the caller has parsed and checked
// `request.principal` into it; the field is not read again): checks the
// source, merges the batch's lines with the file's existing bullets (or,
// with `replace_source`, starts from none), drops repeats, and writes the
// file under a fresh header, or removes it when no line is left.
Result<ApplyOutcome> apply_facts(db::Database& db, const std::filesystem::path& root,
                                 const WritablePrincipal& who, const ApplyRequest& request,
                                 const ImportWriteSeams& seams = {});

// Removes a member principal: its files' chunks, every chunk that carries
// its id, its file watermarks and its folder. Answers the chunks that
// carried the id before (a failed count is 0). A brand principal is refused
// with "principal-delete only deletes a member principal
// (principal:member:<hub>:<m_…>), not {quoted id}".
Result<std::int64_t> delete_member(db::Database& db, const std::filesystem::path& root,
                                   const WritablePrincipal& who,
                                   const ImportWriteSeams& seams = {});

}  // namespace orv::memory::import::principal
