// The supersession store: the one way a stored fact is hidden behind a
// better one without being deleted. The loser keeps its row in
// memory_chunks, gets a member row in memory_fact_groups pointing at its
// canonical, and carries on its own row since when (`invalid_at`) and why
// (`invalid_class`, and `superseded_at` for a replaced value) it is no
// longer the current statement.
//
// Every function here runs on a memory.db connection whose Database lock
// the caller holds; none takes a lock of its own.
#pragma once

#include <string_view>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::memory::fact_groups {

enum class SupersessionClass { Duplicate, Replaced, Wrong };

// "duplicate", "replaced" or "wrong".
std::string_view class_text(SupersessionClass cls);

// The class a recorded reason implies: "near_dup", "exact duplicate" and
// "reconcile: duplicate" are duplicates; "correction", "reconcile:
// retracted" and "resolution:<id>" (11 bytes or more) are wrong; every
// other reason, the empty one included, is a replaced value.
SupersessionClass supersession_class(std::string_view reason);

// Creates memory_fact_groups and its index of member rows when missing
// (the index by group is laid by no query, so the memory schema drops it).
Status ensure_group_table(db::Connection& c);

// Adds `invalid_class` and `superseded_at` to memory_chunks when they are
// missing. Never fails: a column that cannot be added shows up as the
// error of the first write that needs it.
void ensure_supersession_columns(db::Connection& c);

// Supersedes `member` by `canonical` for `reason`: the canonical heads its
// own group (a membership elsewhere is replaced), the member moves into it,
// is marked invalid now with the reason's class (a replaced value takes the
// canonical's `valid_at`, or now, as `superseded_at`), and the canonical is
// made live again. One savepoint: on failure nothing of it stays, and it
// nests inside a caller's transaction. Unknown ids are no error; a chunk
// named as its own canonical changes nothing.
Status record_supersession(db::Connection& c, std::string_view canonical, std::string_view member,
                           std::string_view reason);

// The canonical takes the member's `chunk_tag` when its own is NULL or
// empty and the member's is not. Errors are ignored.
void inherit_tag(db::Connection& c, std::string_view canonical, std::string_view member);

// Empties memory_cache, the prompt path's cached answers, after a write
// that changed what search may show. Errors are ignored.
void clear_prompt_cache(db::Connection& c);

}  // namespace orv::memory::fact_groups
