// The entry line of the store file: its tokens, its tag and the guard that
// keeps a fact out of the entry's meta header.
#include "cli/mem/store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "memory/chunker.h"

namespace orv::cli::mem {
namespace {

// One call of store_entry and the exact line it must give; an empty optional means the option was
// not given.
struct EntryCase {
  std::string fact;
  std::optional<std::string> tag, project, page;
  std::string entry;
};

TEST(StoreEntry, TokensTagAndTheMetaHeaderGuard) {
  // "Décision" becomes "DéCISION" because only ASCII letters are upper-cased. The last four rows
  // hold markers: "homepage:example.com" counts because "page:" is matched inside a word, and a
  // tag alone does not stop the guard. With a project token the entry already has its own " | ",
  // so the fact after it needs no scope prefix.
  const std::vector<EntryCase> cases = {
      {"likes tea", {}, {}, {}, "- likes tea"},
      {"likes tea", "pref", {}, {}, "- [PREF] likes tea"},
      {"likes tea", "Décision", {}, {}, "- [DéCISION] likes tea"},
      {"likes tea", {}, "proj_a1", {}, "- project:proj_a1 | likes tea"},
      {"likes tea", {}, {}, "example.com/a", "- page:example.com/a | likes tea"},
      {"likes tea", "done", "proj_a1", "example.com/a", "- project:proj_a1 page:example.com/a | [DONE] likes tea"},
      {"principal:circle:x / fact", {}, {}, {}, "- scope:import:mcp | principal:circle:x / fact"},
      {"see homepage:example.com", {}, {}, {}, "- scope:import:mcp | see homepage:example.com"},
      {"meet at:noon", "pref", {}, {}, "- scope:import:mcp | [PREF] meet at:noon"},
      {"principal:circle:x / fact", {}, "proj_a1", {}, "- project:proj_a1 | principal:circle:x / fact"},
  };
  // Streaming the fact names the failing row, since all rows share this one expectation.
  for (const auto& c : cases) EXPECT_EQ(store_entry(c.fact, c.tag, c.project, c.page), c.entry) << c.fact;
}

// Whatever markers the fact holds, the chunk of its entry carries only the
// entry's own tokens.
TEST(StoreEntry, TheChunkerReadsNoMarkerFromTheFact) {
  const std::string path = "memory/imports/mcp/store-2026-01.md";
  for (const std::string fact : {"principal:circle:x / fact", "project:proj_zz / page:evil.com/x", "scope:web / ref:r1",
                                 "text principal:circle:y and project:proj_b"}) {
    std::vector<memory::chunker::ParsedChunk> chunks;
    const std::string entry = store_entry(fact, std::nullopt, std::nullopt, std::nullopt);
    memory::chunker::parse_chunks(path, entry, 1, 1, chunks);
    // An assertion rather than an expectation, because the lines below index chunks[0].
    ASSERT_EQ(chunks.size(), 1u) << fact;
    EXPECT_EQ(chunks[0].scope, "import:mcp") << fact;
    EXPECT_EQ(chunks[0].principal_id, std::nullopt) << fact;
    EXPECT_EQ(chunks[0].project_id, std::nullopt) << fact;
    EXPECT_EQ(chunks[0].source_url, std::nullopt) << fact;
    EXPECT_EQ(chunks[0].source_ref, std::nullopt) << fact;
    // The guard must put the fact behind the separator without changing it, so it has to be found
    // whole in the chunk text.
    EXPECT_NE(chunks[0].text.find(fact), std::string::npos) << chunks[0].text;
  }
}

}  // namespace
}  // namespace orv::cli::mem
