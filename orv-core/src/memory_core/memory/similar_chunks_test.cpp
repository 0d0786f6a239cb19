/*
 * Checks the similar-chunks probe against a real database connection from the shared fixture. Each
 * test stores chunks and their vectors through add, then searches from one of them; ids reduces a
 * result to its chunk ids, so most checks compare an ordered list. Tests that need scores,
 * snippets or error text call vector_search directly. The source chunk is stored like its
 * neighbours and has to exist before the search.
 */
#include "memory/similar_chunks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "db/database.h"
#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"

namespace orv::memory::search {
namespace {

// The defaults describe a live chunk of model "m", so a test names only what it varies. Designated
// initializers must follow the order of the fields here.
struct Row {
  std::string id;
  std::vector<float> vec;
  std::string path = "notes.md";
  std::optional<std::string> scope = std::nullopt;  // the column's default, "web"
  std::optional<std::string> project = std::nullopt;
  std::string model = "m";
  std::string text = "a fact";
  int archived = 0;
  int pinned = 0;
  std::optional<std::string> invalid_class = std::nullopt;
};

class SimilarChunksTest : public orv::testing::MemoryConnTest {
 protected:
  void add(const Row& r) {
    // ?7 fills both invalid_at and invalid_class: a class name marks the row invalid, and nullopt
    // leaves both null. The candidate query only asks whether invalid_at is null.
    auto ins = conn_.execute(
        "INSERT INTO memory_chunks (id, path, text, hash, model, archived, pinned, invalid_at, invalid_class, "
        "project_id) VALUES (?1, ?2, ?3, 'h', ?4, ?5, ?6, ?7, ?7, ?8)",
        r.id, r.path, r.text, r.model, r.archived, r.pinned, r.invalid_class, r.project);
    ASSERT_TRUE(ins) << ins.error().chain();
    // A separate update, so that a row without a scope keeps the column's default instead of an
    // explicit null.
    if (r.scope) {
      ASSERT_TRUE(conn_.execute("UPDATE memory_chunks SET scope = ?2 WHERE id = ?1", r.id, *r.scope));
    }
    std::vector<std::byte> b(r.vec.size() * 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!b.empty()) std::memcpy(b.data(), r.vec.data(), b.size());
    auto st = conn_.prepare("INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, r.id));
    ASSERT_TRUE(st->bind(2, std::span<const std::byte>(b)));
    ASSERT_TRUE(st->bind(3, r.model));
    ASSERT_TRUE(st->step());
  }

  // A failed search is recorded as a test failure and gives an empty list, so it cannot pass for a
  // search without hits.
  std::vector<std::string> ids(std::string_view source, std::size_t k = 10, double min_cos = 0.0,
                               bool exclude_same_file = false, bool same_scope_only = false,
                               const std::optional<std::string>& project = std::nullopt) {
    auto r = vector_search(conn_, source, k, min_cos, exclude_same_file, same_scope_only, project);
    EXPECT_TRUE(r) << r.error().chain();
    std::vector<std::string> out;
    if (r)
      for (const auto& s : *r) out.push_back(s.chunk_id);
    return out;
  }

  orv::testing::EnvGuard env_;
};

TEST(ProvenanceClass, ByScopePrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"import:chatgpt", "imported"}, {"capture:web", "captured"}, {"import", "yours"},
      {"capture", "yours"},           {"web", "yours"},            {"", "yours"},
  };
  for (const auto& [scope, want] : cases) EXPECT_EQ(provenance_class(scope), want) << scope;
}

TEST_F(SimilarChunksTest, NearestLiveChunksOfTheSourceModel) {
  add({.id = "src", .vec = {1, 0}});
  add({.id = "b", .vec = {1, 0}});
  add({.id = "a", .vec = {1, 0}});  // ties with "b": id order
  add({.id = "near", .vec = {0.9f, 0.3f}});
  add({.id = "far", .vec = {0, 1}});
  // Three values against the source's two: the row is scored 0 and listed, and does not fail the
  // search.
  add({.id = "wide", .vec = {1, 0, 0}});
  add({.id = "foreign", .vec = {1, 0}, .model = "other"});
  add({.id = "sup", .vec = {1, 0}, .text = "[SUPERSEDED] x"});
  add({.id = "dup", .vec = {0.5f, 0.5f}, .invalid_class = "duplicate"});
  add({.id = "repl", .vec = {0.4f, 0.6f}, .invalid_class = "replaced"});
  // Not one of the two classes the query lets through, unlike "duplicate" and "replaced" above.
  add({.id = "wrong", .vec = {1, 0}, .invalid_class = "contradicted"});
  add({.id = "arch", .vec = {1, 0}, .archived = 1});
  add({.id = "arch_pin", .vec = {0.3f, 0.7f}, .archived = 1, .pinned = 1});

  // Scores against {1, 0}: a and b 1, near about 0.949, dup 0.707, repl 0.555, arch_pin 0.394,
  // then far and wide at 0 in id order.
  EXPECT_EQ(ids("src"), (std::vector<std::string>{"a", "b", "near", "dup", "repl", "arch_pin", "far", "wide"}));
  EXPECT_EQ(ids("src", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ids("src", 0).empty());
  // A neighbour exactly at the floor stays; other widths go once it is above 0.
  const double x = 0.9f, y = 0.3f;
  // x and y are float literals widened to double, the same values the stored vector holds; 0.9 and
  // 0.3 written as doubles would give a slightly different floor.
  const double near_cos = x / std::sqrt(x * x + y * y);
  auto at_floor = vector_search(conn_, "src", 10, near_cos, false, false, std::nullopt);
  ASSERT_TRUE(at_floor);
  ASSERT_EQ(at_floor->size(), 3u);
  EXPECT_EQ(at_floor->back().chunk_id, "near");
  EXPECT_EQ(ids("src", 10, 0.01).back(), "arch_pin");
}

// The vectors lean away from the source step by step, about 0.994, 0.970 and 0.919 for captured,
// imported and web_scope, so the order is fixed and only the filters change the lists.
TEST_F(SimilarChunksTest, FileScopeAndProjectNarrowing) {
  add({.id = "src", .vec = {1, 0}, .path = "a.md", .scope = "capture:web", .project = "p1"});
  add({.id = "same_file", .vec = {1, 0}, .path = "a.md", .scope = "capture:mail"});
  add({.id = "captured", .vec = {0.9f, 0.1f}, .path = "b.md", .scope = "capture:x", .project = "p2"});
  add({.id = "imported", .vec = {0.8f, 0.2f}, .path = "b.md", .scope = "import:chatgpt", .project = "p1"});
  add({.id = "web_scope", .vec = {0.7f, 0.3f}, .path = "c.md"});

  EXPECT_EQ(ids("src", 10, 0, true), (std::vector<std::string>{"captured", "imported", "web_scope"}));
  // Classes are compared, not exact scopes: "capture:mail" and "capture:x" both match the source's
  // "capture:web".
  EXPECT_EQ(ids("src", 10, 0, false, true), (std::vector<std::string>{"same_file", "captured"}));
  // Neighbours without a project always pass the project filter.
  EXPECT_EQ(ids("src", 10, 0, true, false, "p1"), (std::vector<std::string>{"imported", "web_scope"}));
  // With the filter off, the "p1" argument no longer drops captured, which belongs to "p2".
  env_.set("ORV_MEMORY_PROJECT_HARD_FILTER", "0");
  EXPECT_EQ(ids("src", 10, 0, true, false, "p1"), (std::vector<std::string>{"captured", "imported", "web_scope"}));

  auto r = vector_search(conn_, "web_scope", 10, 0, false, true, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());  // "yours" finds no other "yours" here
  auto all = vector_search(conn_, "src", 10, 0, true, false, std::nullopt);
  ASSERT_TRUE(all);
  // The last hit is web_scope, which was added without a scope.
  EXPECT_EQ(all->back().scope, "web");
  EXPECT_EQ(all->back().provenance, "yours");
  EXPECT_EQ((*all)[1].provenance, "imported");
}

TEST_F(SimilarChunksTest, SnippetCountsCharactersNotBytes) {
  std::string text;
  // One-byte and two-byte letters alternate, so 140 characters take 210 bytes; a cut at 140 bytes
  // would end inside the 94th character.
  for (int i = 0; i < 200; ++i) text += (i % 2 ? "é" : "a");
  add({.id = "src", .vec = {1, 0}});
  add({.id = "long", .vec = {1, 0}, .text = text});
  add({.id = "short", .vec = {1, 0}, .text = "brief"});
  auto r = vector_search(conn_, "src", 10, 0, false, false, std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  std::string want;
  for (int i = 0; i < 140; ++i) want += (i % 2 ? "é" : "a");
  // Both hits score 1, so "long" comes before "short" by id.
  EXPECT_EQ((*r)[0].snippet, want);
  EXPECT_EQ((*r)[1].snippet, "brief");
}

TEST_F(SimilarChunksTest, MissingSourceNamesTheChunk) {
  add({.id = "a", .vec = {1, 0}});
  // "bare" gets a chunk row but no embedding row, while "nope" has neither, and both must end in
  // the same message.
  ASSERT_TRUE(conn_.execute("INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('bare', 'n.md', 't', "
                            "'h', 'm')"));
  for (const char* id : {"nope", "bare"}) {
    auto r = vector_search(conn_, id, 10, 0, false, false, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              std::string("chunk '") + id + "' has no embedding or does not exist: Query returned no rows");
  }
}

}  // namespace
}  // namespace orv::memory::search
