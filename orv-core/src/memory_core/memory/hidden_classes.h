// Classes for hidden facts that carry none yet, and the undo of exactly
// what that classification wrote. Older hides set only `invalid_at`; the
// classification gives each the class its fact-group reason implies
// (supersession_class), so recall can show duplicates and replaced values
// again while wrong facts stay hidden. `invalid_at` is never touched.
//
// Every chunk this writes is recorded in memory_class_backfill (id, class,
// at), which the undo reads and then empties.
#pragma once

#include <cstdint>
#include <vector>

#include "db/sqlite_names.h"
#include "memory/fact_group_list.h"
#include "memory/fact_group_readers.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::fact_groups {

// Every hidden chunk (`invalid_at` set) whose `invalid_class` is NULL, by
// id, with its member row's reason and canonical when it has one. Needs
// memory_fact_groups and the supersession columns.
Result<std::vector<HiddenFactRow>> hidden_candidates(db::Connection& c);

// Counts `candidates` by class and, unless `dry_run`, writes each class in
// one BEGIN IMMEDIATE transaction, recording it in memory_class_backfill:
// a replaced fact gets `superseded_at` from its canonical's `valid_at` (its
// own `invalid_at` when the canonical has none), the others none. A chunk
// that holds a class by now is left alone and not counted as written. Any
// error rolls the whole run back. Needs memory_class_backfill; the caller
// holds the Database lock.
Result<ClassBackfillReport> apply_hidden_classes(db::Connection& c, const std::vector<HiddenFactRow>& candidates,
                                                 bool dry_run);

// The whole run under the Database lock: the fact-group table, the
// supersession columns and memory_class_backfill made when missing, the
// candidates read, apply_hidden_classes, and the prompt cache emptied
// (failure ignored) when rows were written.
Result<ClassBackfillReport> classify_hidden(db::Database& memory_db, bool dry_run);

// Clears class and `superseded_at` on the chunks memory_class_backfill
// names, where the chunk still holds the class recorded there (a class
// another writer set since stays), empties memory_class_backfill and the
// prompt cache; one BEGIN IMMEDIATE transaction for the first two. Returns
// the chunks cleared; 0 when the table was never made.
Result<std::uint64_t> classify_hidden_undo(db::Database& memory_db);

}  // namespace orv::memory::fact_groups
