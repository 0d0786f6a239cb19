// The sync's link to the process's embedding models, apart from the sync
// itself so that a program handing in its own embedder does not carry them.
#include <fmt/format.h>

#include "memory/embeddings.h"
#include "memory/sync.h"

namespace orv::memory::sync {

Embedder default_embedder() {
  namespace emb = memory::embeddings;
  Embedder e;
  e.usable = [] { return emb::ort_dylib_usable(); };
  e.embed_documents = [](std::span<const std::string> texts) -> Result<Vectors> {
    const emb::EmbedModelSpec spec = emb::active_embed_model();
    if (spec.model == emb::MemoryModel::None) return emb::embed_batch(texts);
    return emb::embed_texts(texts, spec.doc_prefix);
  };
  e.embed_queries = [](std::span<const std::string> texts) { return emb::embed_queries(texts); };
  e.model_name = [] { return emb::active_embed_model().model_id; };
  e.max_chunk_chars = [] { return emb::max_chunk_chars(); };
  return e;
}

SyncOptions::SyncOptions() : embedder(default_embedder()) {}

Result<std::uint64_t> index_file_written(db::Database& db, const std::filesystem::path& root, std::string_view key,
                                         std::string_view text, bool document_mode) {
  auto r = index_file(db, root, key, text, document_mode);
  if (!r) return fail(r.error());
  if (r->outcome == IndexOutcome::EmbeddingFailed) return fail(fmt::format("embedding failed for {}", key));
  return r->written;
}

}  // namespace orv::memory::sync
