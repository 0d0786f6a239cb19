// Finds active skills by meaning: the query's embedding against every stored
// description embedding of an active skill, best first.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::skill_proposer {

// One stored embedding of an active skill.
struct SkillEmbeddingRow {
  std::string skill_name;
  std::string source_text;
  std::vector<float> embedding;
};

struct SkillMatch {
  std::string skill_name;
  double score = 0;  // cosine clamped to 0..1
  friend bool operator==(const SkillMatch&, const SkillMatch&) = default;
};

// Every skill_embeddings row whose skill has a registry row with is_active 1,
// in the order SQLite returns them. The blob is read as little-endian 32-bit
// floats; trailing bytes that make no whole float are ignored. The first row
// that does not read fails the call.
Result<std::vector<SkillEmbeddingRow>> active_skill_embeddings(db::Database& db);

// The cosine of `query` against each row, clamped to 0..1 (0 for an empty
// query, another length, or a zero or undefined norm), best first; equal
// scores keep the rows' order. At most `k`.
std::vector<SkillMatch> rank_skill_embeddings(std::span<const float> query,
                                              const std::vector<SkillEmbeddingRow>& rows,
                                              std::size_t k);

// Embeds `query` with the default model and ranks the active skills'
// embeddings against it; at most `k` matches, a skill as often as it has
// rows among them. No stored embedding gives the empty list without
// embedding the query. Model and database errors come back as they are.
Result<std::vector<SkillMatch>> semantic_skill_search(db::Database& db, std::string_view query,
                                                      std::size_t k);

}  // namespace orv::skill_proposer
