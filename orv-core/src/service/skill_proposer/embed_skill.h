// Keeps one embedding of each skill's description in skill_embeddings, so
// skills can be found by meaning; embeds only when the stored row is missing
// or was made for other content.
#pragma once

#include <span>
#include <string_view>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_embeddings {

// Replaces every embedding row of `skill_name` with one row, the DELETE and
// the INSERT in one write transaction: a failed insert keeps the old rows.
// The vector is stored as its 32-bit floats, little-endian, one after another.
Status replace_for_skill(db::Database& db, std::string_view skill_name, std::string_view source_type,
                         std::string_view source_text, std::span<const float> embedding,
                         std::string_view content_hash);

}  // namespace orv::skill_embeddings

namespace orv::skill_proposer {

// Embeds "{name}. {description}" when the registry row has a non-blank
// description and no embedding of its current content hash is stored. True
// when it embedded now; false when there was nothing to do (no row, blank
// description, already current). Database and model errors come back as they are.
Result<bool> embed_skill(db::Database& db, std::string_view name);

}  // namespace orv::skill_proposer
