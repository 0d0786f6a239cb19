// Memory facts written by hand for the tests of the knowledge passes: a
// chunk row with its stored vector, and the 384-wide unit vectors the
// fixtures build their neighbours from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/sql_fixture.h"
#include "support/vector_blob.h"

namespace orv::testing {

struct FactRow {
  std::string id{};
  std::string text{};
  std::vector<float> vec{};
  std::string created_at = "2026-01-01 00:00:00";
  std::string scope = "web";
  int pinned = 0;
  std::string tag = "";  // NULL when empty
  bool hidden = false;   // invalid_at set
  bool embedded = true;  // has a memory_embeddings row
};

// `s` as an SQL text literal.
inline std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

// The unit vector along axis k + 1 of 384 (axis 0 stays free for
// at_cosine's orthogonal part).
inline std::vector<float> axis(std::size_t k) {
  std::vector<float> v(384, 0.0f);
  v[k + 1] = 1.0f;
  return v;
}

// Writes the chunk row (path "MEMORY.md", model "m") and, when embedded,
// its vector.
inline void add_fact(db::Database& db, const FactRow& c) {
  exec(db,
       "INSERT INTO memory_chunks (id, path, text, hash, model, created_at, scope, pinned, chunk_tag, "
       "invalid_at) VALUES (" +
           sql_text(c.id) + ", 'MEMORY.md', " + sql_text(c.text) + ", 'h', 'm', " + sql_text(c.created_at) + ", " +
           sql_text(c.scope) + ", " + std::to_string(c.pinned) + ", " +
           (c.tag.empty() ? std::string("NULL") : sql_text(c.tag)) + ", " +
           (c.hidden ? "'2026-02-01 00:00:00'" : "NULL") + ")");
  if (c.embedded)
    exec(db, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (" + sql_text(c.id) + ", " +
                 hex_blob(c.vec) + ", 'm')");
}

}  // namespace orv::testing
