// The member and brand principals' commands: the whole profile a member
// holds (read from its import folder, no database), one fact batch read from
// standard input and applied, and the removal of a member. The handlers
// print the answers; these return what goes in them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "memory/import/principal_batches.h"
#include "memory/import/principal_records.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::cli::mem {

// At most this many facts come back from principal_facts.
inline constexpr std::size_t kMaxPrincipalFacts = 300;

// Every fact the member `principal` holds below `workspace`: the bullet
// lines ("- " and a text not blank once trimmed; the trimmed text) of each
// source file its `sources.json` names, seed sources ("seed:" and a name)
// first, then oldest file first, then by source name; a text met again is
// left out. Past the limit the seed facts (up to the limit) are kept with the
// last of the others. A source whose file is no plain name in the folder
// (holds "/", "\" or ".."), is no regular file (a link, say) or cannot be
// read as UTF-8 gives nothing. No `sources.json` gives no facts.
// Errors: the principal parse's, "principal-facts lists a member principal
// only (principal:member:<hub>:<m_…>), not {principal}" for a brand, and the
// index read's.
Result<std::vector<memory::import::principal::PrincipalFactRow>> principal_facts(
    const std::filesystem::path& workspace, std::string_view principal);

// One batch from standard input onto its principal under the workspace of
// memory.toml. Fails without `stdin_json` ("mem principal-apply reads its
// batch from stdin: pass --stdin-json"), on a read, parse or open error, on a
// principal other than a member or brand, and with the batch's own errors.
Result<memory::import::principal::ApplyOutcome> principal_apply(bool stdin_json,
                                                                const std::filesystem::path& memory_db);

// Removes the member `principal` (its files' chunks, every chunk carrying
// its id, the watermarks below its folder, the folder); the chunks that
// carried the id. `opened` is memory.db as the caller could open it: its
// failure is this call's.
Result<std::int64_t> principal_delete(const Result<std::shared_ptr<db::Database>>& opened,
                                      const std::filesystem::path& workspace, std::string_view principal);

// The failure answer of the principal commands: {"error": the error with its
// causes, each after ": ", "ok": false} on one line with its line end.
std::string principal_failure_line(const Error& error);

// Prints principal_failure_line on standard output and ends the process with
// exit code 1: the caller reads exactly one JSON line, never an "Error: "
// line.
[[noreturn]] void answer_principal_failure(const Error& error);

}  // namespace orv::cli::mem
