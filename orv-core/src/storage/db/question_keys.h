// Storing the question keys of many memory chunks in one transaction.
//
// The per-chunk write belongs to the memory store; it is passed in, so the
// database module does not depend on the store above it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite_names.h"
#include "util/error.h"

namespace orv::db {

class Database;

// Chunk id → that chunk's key texts, in order.
using KeysByChunk = std::map<std::string, std::vector<std::string>>;
// (chunk id, key text) → the key's embedding.
using KeyEmbeddings = std::map<std::pair<std::string, std::string>, std::vector<float>>;
// Replaces one chunk's keys inside the caller's open transaction; returns the
// number of keys written.
using ReplaceChunkKeys = std::function<Result<std::int64_t>(
    Connection& c, std::string_view chunk_id, const std::vector<std::string>& texts,
    const std::vector<std::vector<float>>& embeddings)>;

// Writes every chunk's keys under one hold of the memory database's lock and
// one transaction: all chunks or none. A key without an embedding is passed
// with an empty one. Returns the first failure (after rolling back).
Status store_question_keys(Database& memory_db, const KeysByChunk& keys, const KeyEmbeddings& embeddings,
                           const ReplaceChunkKeys& replace_chunk_keys);

}  // namespace orv::db
