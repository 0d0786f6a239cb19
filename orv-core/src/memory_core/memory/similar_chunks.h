// The nearest stored chunks to one stored chunk, by the cosine of their
// stored vectors: a read-only probe for memories like a given one, each
// labelled with its provenance class.
//
// Thread-safety: uses only the connection it is given, held for the call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "util/error.h"

namespace orv::memory::search {

struct SimilarChunk {
  std::string chunk_id;
  std::string path;
  std::string scope;       // "web" when the row has none
  std::string provenance;  // "yours", "captured" or "imported"
  std::string snippet;     // the first 140 characters of the text
  double similarity = 0;
};

// "imported" for a scope starting "import:", "captured" for "capture:",
// else "yours".
std::string_view provenance_class(std::string_view scope);

// At most `k` neighbours of `chunk_id` with similarity >= `min_cos`, best
// first, ties by chunk id; only vectors of the source chunk's model are
// compared. `exclude_same_file` drops neighbours of the source's path,
// `same_scope_only` those of another provenance class; `project` drops
// neighbours of other projects while the project hard filter is on.
Result<std::vector<SimilarChunk>> vector_search(db::Connection& conn, std::string_view chunk_id, std::size_t k,
                                                double min_cos, bool exclude_same_file, bool same_scope_only,
                                                const std::optional<std::string>& project);

}  // namespace orv::memory::search
