// The question-key batch write.
#include "db/question_keys.h"

#include "db/database.h"

namespace orv::db {

Status store_question_keys(Database& memory_db, const KeysByChunk& keys, const KeyEmbeddings& embeddings,
                           const ReplaceChunkKeys& replace_chunk_keys) {
  return memory_db.with([&](Connection& c) -> Status {
    // IMMEDIATE: the batch writes, and a deferred start would meet a
    // concurrent writer only at its first write, past the busy wait.
    if (auto s = c.execute_batch("BEGIN IMMEDIATE"); !s) return s;
    auto abandon = [&c](Error e) -> Status {
      (void)c.execute_batch("ROLLBACK");
      return fail(std::move(e));
    };
    static const std::vector<float> kNoEmbedding;
    for (const auto& [chunk_id, texts] : keys) {
      std::vector<std::vector<float>> vectors;
      vectors.reserve(texts.size());
      for (const auto& text : texts) {
        auto it = embeddings.find({chunk_id, text});
        vectors.push_back(it == embeddings.end() ? kNoEmbedding : it->second);
      }
      if (auto n = replace_chunk_keys(c, chunk_id, texts, vectors); !n) return abandon(n.error());
    }
    if (auto s = c.execute_batch("COMMIT"); !s) return abandon(s.error());
    return {};
  });
}

}  // namespace orv::db
