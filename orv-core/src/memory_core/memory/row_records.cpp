// Readers of the memory row records; see row_records.h.
#include "memory/row_records.h"

#include <utility>

#include "db/rows.h"

namespace orv::memory {

namespace {

// Reads `column` into `out` with `reader`; false (and `error` set) when it
// could not.
template <class T, class R>
bool take(const db::Statement& st, int column, R reader, T& out, Error& error) {
  // The reader decides how NULL is treated: read_text fails on it, while read_optional_text yields
  // none. T must accept the reader's value by move.
  auto value = reader(st, column);
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  out = std::move(*value);
  return true;
}

}  // namespace

// The checks are chained with ||, so reading stops at the first column that fails, and `e` holds
// that column's error. The partly filled row is then discarded.
Result<MemoryGetRow> read_memory_get_row(const db::Statement& st) {
  MemoryGetRow row;
  Error e;
  if (!take(st, 0, db::read_text, row.id, e) || !take(st, 1, db::read_text, row.path, e) ||
      !take(st, 2, db::read_optional_text, row.scope, e) ||
      !take(st, 3, db::read_text, row.text, e))
    return fail(std::move(e));
  return row;
}

// Only `target` goes through the optional reader; a NULL in another column fails the row.
Result<MemoryRefRow> read_memory_ref_row(const db::Statement& st) {
  MemoryRefRow row;
  Error e;
  if (!take(st, 0, db::read_text, row.kind, e) || !take(st, 1, db::read_text, row.raw, e) ||
      !take(st, 2, db::read_optional_text, row.target, e) ||
      !take(st, 3, db::read_text, row.path, e) || !take(st, 4, db::read_int, row.start_line, e) ||
      !take(st, 5, db::read_int, row.end_line, e))
    return fail(std::move(e));
  return row;
}

// The positions must match the SELECT list. Swapped text columns would read without any error and
// end up in the wrong fields.
Result<CorrectionCandidate> read_correction_candidate(const db::Statement& st) {
  CorrectionCandidate row;
  Error e;
  if (!take(st, 0, db::read_text, row.id, e) || !take(st, 1, db::read_text, row.path, e) ||
      !take(st, 2, db::read_text, row.text, e))
    return fail(std::move(e));
  return row;
}

Result<ChunkText> read_chunk_text(const db::Statement& st) {
  ChunkText row;
  Error e;
  if (!take(st, 0, db::read_text, row.id, e) || !take(st, 1, db::read_text, row.text, e))
    return fail(std::move(e));
  return row;
}

// The count must be readable as an integer; a text value such as 'two' is an error, not 0.
Result<PathChunkCount> read_path_chunk_count(const db::Statement& st) {
  PathChunkCount row;
  Error e;
  if (!take(st, 0, db::read_text, row.path, e) || !take(st, 1, db::read_int, row.count, e))
    return fail(std::move(e));
  return row;
}

Result<RemovedChunk> read_removed_chunk(const db::Statement& st) {
  RemovedChunk row;
  Error e;
  if (!take(st, 0, db::read_text, row.path, e) || !take(st, 1, db::read_text, row.text, e))
    return fail(std::move(e));
  return row;
}

}  // namespace orv::memory
