/*
 * Checks which new bullets the duplicate filter lets through. One test runs single bullets against
 * a fixed set of existing lines, covering letter case, stamps, tags and wording. The other passes
 * a whole batch to check order, untouched text and that repeats within the batch survive.
 */
#include "memory_extraction/known_bullets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory_extraction {
namespace {

using Lines = std::vector<std::string>;

// The second existing line carries a scope stamp before its separator, so a match there shows that
// the stamp does not hide the fact. The third has the same words as one bullet under another tag,
// and that bullet must be kept.
TEST(KnownBullets, DropsWhatAnExistingLineStates) {
  const Lines existing = {
      "[fact] uses postgres",
      "scope:capture:ide:cursor project:p | [DECISION] use SQLite for the local store",
      "[RESEARCH] compare the vector index options",
  };
  struct Case {
    const char* bullet;
    bool kept;
  };
  const Case cases[] = {
      {"[FACT] Uses Postgres", false},                       // equal ignoring case
      {"  [FACT] Uses Postgres  ", false},                   // ... once trimmed
      {"[DECISION] use SQLite for the local store", false},  // same fact behind a stamp
      {"use SQLite for the local store", false},             // untagged: compared with all
      {"[PREF] use SQLite for the local store", true},       // another kind of fact
      {"[DECISION] compare the vector index options", true},
      {"[DECISION] use SQLite for the local store with WAL", true},  // says more
      {"[DECISION] use DuckDB for the local store", true},           // another name
      {"[PREF] short answers in reviews", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bullet);
    EXPECT_EQ(drop_known_bullets({c.bullet}, existing), c.kept ? Lines{c.bullet} : Lines{});
  }
}

// The same bullet stands first and last and comes back twice, blanks included; only the middle one
// matches an existing line, by case-insensitive equality.
TEST(KnownBullets, KeepsOrderAndTextAndNeverComparesABatchWithItself) {
  const Lines bullets = {"  [PREF] tabs over spaces  ", "[FACT] uses postgres",
                         "  [PREF] tabs over spaces  "};
  EXPECT_EQ(drop_known_bullets(bullets, {"[FACT] USES POSTGRES"}),
            (Lines{"  [PREF] tabs over spaces  ", "  [PREF] tabs over spaces  "}));
  EXPECT_EQ(drop_known_bullets(bullets, {}), bullets);
}

}  // namespace
}  // namespace orv::memory_extraction
