// Links new memory chunks to the entities already known, between two full
// entity scans: the chunks above a row-id watermark are read in one batch,
// their candidates are taken, and every candidate whose alias key equals a
// seen (not derived) alias of an entity adds a mention row. Nothing else of
// the entity layer is created or changed.
//
// Thread-safety: `link_new_chunks` holds the memory handle's lock for the
// whole call; a batch's mentions are written in one BEGIN IMMEDIATE
// transaction, so a failure leaves none of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::entities {

// One row of the batch query: a chunk after the watermark.
struct NewChunkRow {
  std::int64_t rowid = 0;
  std::string id;
  std::string text;
  bool archived = false;
  friend bool operator==(const NewChunkRow&, const NewChunkRow&) = default;
};

// Steps `st` (columns rowid, id, text, archived) to its end and takes each
// row column by column; a row that does not convert (a text that is not
// UTF-8 text, an id that is not an integer) is skipped and reading goes
// on. Only a failing step fails the reader.
Result<std::vector<NewChunkRow>> read_new_chunks(db::Statement& st);

struct LinkBatch {
  std::uint64_t chunks = 0;     // rows of the batch, archived ones included
  std::uint64_t mentions = 0;   // mention rows actually inserted
  std::int64_t last_rowid = 0;  // the batch's last row id; the start when empty
  friend bool operator==(const LinkBatch&, const LinkBatch&) = default;
};

// Links at most `batch_limit` chunks whose row id is above `watermark`, in
// row-id order. A watermark above the highest row id (the chunk table was
// rebuilt) starts again from 0. Archived chunks count and move the
// watermark but link nothing. Mention rows that exist already are not
// counted, so a batch run twice adds nothing.
Result<LinkBatch> link_new_chunks(db::Database& memory, std::int64_t watermark,
                                  std::int64_t batch_limit);

}  // namespace orv::memory::entities
