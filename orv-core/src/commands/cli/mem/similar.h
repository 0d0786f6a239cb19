// `mem similar`: the nearest stored chunks to one stored chunk by the
// cosine of their vectors (memory/similar_chunks.h), on a read-only
// snapshot of memory.db.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::memory::search {
struct SimilarChunk;
}

namespace orv::cli::mem {

struct SimilarQuery {
  std::string chunk;
  std::size_t top_k = 6;
  double min_cos = 0.65;
  bool same_scope_only = false;
  bool include_same_file = false;
  std::optional<std::string> project;
};

// "{n} neighbor(s) of {chunk}:" and one "  {cos:.3} [{cls}] {path} —
// {snippet}" line each (the snippet's line breaks made blanks), or "no
// neighbors ≥ cos {floor:.2} for '{chunk}'" when there is none.
std::string similar_text(std::string_view chunk, double min_cos,
                         const std::vector<memory::search::SimilarChunk>& neighbours);
// {chunk, count, neighbors: [{chunk_id, cls, cos, path, scope, snippet}]},
// one compact line.
std::string similar_json(std::string_view chunk, const std::vector<memory::search::SimilarChunk>& neighbours);

// Opens memory.db at `memory_db` as a `mode=ro` snapshot (creating nothing;
// a missing file is the open error), finds the neighbours and prints them
// on `out`. A chunk without a stored vector is the error.
Status similar(const std::filesystem::path& memory_db, const SimilarQuery& query, bool json, std::ostream& out);

}  // namespace orv::cli::mem
