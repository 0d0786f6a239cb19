/*
 * Checks the text and JSON answers of `mem similar` on hand-built neighbours, without a database.
 * Both builders get the same rows, so the differences between the two forms show side by side.
 */
#include "cli/mem/similar.h"

#include <gtest/gtest.h>

#include <vector>

#include "memory/similar_chunks.h"

namespace orv::cli::mem {
namespace {

using memory::search::SimilarChunk;

TEST(SimilarAnswers, RowsOnOneLineEach) {
  const std::vector<SimilarChunk> found = {
      {"b:1", "memory/b.md", "import:chatgpt", "imported", "first line\nsecond line", 0.71234},
      {"c:9", "MEMORY.md", "web", "yours", "plain", 0.65},
  };
  // The text form rounds 0.71234 to 0.712, pads 0.65 to 0.650 and turns the line break into a
  // blank.
  EXPECT_EQ(similar_text("a:1", 0.65, found),
            "2 neighbor(s) of a:1:\n"
            "  0.712 [imported] memory/b.md — first line second line\n"
            "  0.650 [yours] MEMORY.md — plain\n");
  // JSON keeps the full cosine and the line break, escaped; members come in key order.
  EXPECT_EQ(similar_json("a:1", found),
            R"({"chunk":"a:1","count":2,"neighbors":[)"
            R"({"chunk_id":"b:1","cls":"imported","cos":0.71234,"path":"memory/b.md","scope":"import:chatgpt",)"
            R"("snippet":"first line\nsecond line"},)"
            R"({"chunk_id":"c:9","cls":"yours","cos":0.65,"path":"MEMORY.md","scope":"web","snippet":"plain"}]})"
            "\n");
}

TEST(SimilarAnswers, NoNeighbourNamesTheFloorWithTwoDecimals) {
  // Braces pass an empty list.
  EXPECT_EQ(similar_text("a:1:deadbeef", 0.65, {}), "no neighbors ≥ cos 0.65 for 'a:1:deadbeef'\n");
  EXPECT_EQ(similar_text("x", 0.9, {}), "no neighbors ≥ cos 0.90 for 'x'\n");
  EXPECT_EQ(similar_json("x", {}), R"({"chunk":"x","count":0,"neighbors":[]})"
                                   "\n");
}

}  // namespace
}  // namespace orv::cli::mem
