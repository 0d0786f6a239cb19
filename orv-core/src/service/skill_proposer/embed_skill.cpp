// Description embeddings of skills; see embed_skill.h.
#include "skill_proposer/embed_skill.h"

#include <fmt/format.h>

#include <cstddef>
#include <string>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "util/text.h"

namespace orv::skill_embeddings {

// Stores the embedding of a skill's description and remakes it only when the registry's content
// hash has no stored match. embed_skill reads description and hash, returns before the model call
// when there is nothing to do, and otherwise passes the vector and the hash to replace_for_skill,
// which swaps the rows in one write transaction. The hash saved with the vector is what the next
// call looks for.
Status replace_for_skill(db::Database& db, std::string_view skill_name, std::string_view source_type,
                         std::string_view source_text, std::span<const float> embedding,
                         std::string_view content_hash) {
  const std::string blob = memory::keygen::vector_blob(embedding);
  // This is only a view into blob, which must stay alive and unchanged until the INSERT has run.
  const auto bytes = std::as_bytes(std::span(blob.data(), blob.size()));
  return db.with([&](db::Connection& c) -> Status {
    auto done = db::in_write_transaction<bool>(c, [&](db::Connection& tx) -> Result<bool> {
      auto gone = tx.execute("DELETE FROM skill_embeddings WHERE skill_name = ?1", skill_name);
      if (!gone) return fail(gone.error());
      auto added = tx.execute(
          "INSERT INTO skill_embeddings (skill_name, source_type, source_text, embedding, "
          "content_hash) VALUES (?1, ?2, ?3, ?4, ?5)",
          skill_name, source_type, source_text, bytes, content_hash);
      if (!added) return fail(added.error());
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

}  // namespace orv::skill_embeddings

namespace orv::skill_proposer {

Result<bool> embed_skill(db::Database& db, std::string_view name) {
  auto facts = db.skill_description_and_hash(name);
  if (!facts) return fail(facts.error());
  if (!*facts) return false;
  const auto& [description, content_hash] = **facts;
  // Trimming serves only this test; the text embedded below keeps the description's own spaces.
  if (util::trim(description).empty()) return false;
  auto current = db.has_skill_embedding(name, content_hash);
  if (!current) return fail(current.error());
  if (*current) return false;
  const std::string text = fmt::format("{}. {}", name, description);
  // The model runs before the write transaction opens, so a model error leaves the stored rows
  // alone and no write waits on the model.
  auto vector = memory::embeddings::embed_single(text);
  if (!vector) return fail(vector.error());
  if (auto stored = skill_embeddings::replace_for_skill(db, name, "description", text, *vector,
                                                        content_hash);
      !stored)
    return fail(stored.error());
  return true;
}

}  // namespace orv::skill_proposer
