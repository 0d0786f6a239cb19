// Hybrid search over real memory.db files with hand-made vectors: the
// rerank stage labels (with the tiny cross-encoder), the principal filter,
// diversity over planted near-duplicates, repeatability and the model gate.
#include "memory/hybrid_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "config/json_record.h"
#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/reranker.h"
#include "memory/reranker_seams.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv::memory::search {
namespace {

namespace fs = std::filesystem;
using orv::testing::exec;
using orv::testing::hex_blob;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Stored vectors and the query both carry this model name by default, so they are compared with
// each other. A test that wants them kept apart gives its chunks another name.
constexpr std::string_view kModel = "all-MiniLM-L6-v2";
// Both ids must be well-formed, because a search for a principal that is not a valid id is refused
// outright and would answer nothing for the wrong reason.
constexpr std::string_view kAlice = "principal:member:alice:m_0123456789abcdef01234567";
constexpr std::string_view kBob = "principal:member:bob:m_0123456789abcdef01234568";

// A unit vector in four dimensions whose cosine to the query (1, 0, 0, 0)
// is `cosine`, turned towards axis `axis` (1..3).
std::vector<float> at_cosine(double cosine, int axis = 1, double wobble = 0) {
  // Since the query is (1, 0, 0, 0), the first component is itself the cosine, and the rest of the
  // length goes to `axis`: at_cosine(0.6) gives (0.6, 0.8, 0, 0). Vectors on different axes share
  // only the first component, so 0.45 on axis 2 and 0.44 on axis 3 have a cosine of just 0.198 to
  // each other.
  std::vector<float> v(4, 0.0f);
  v[0] = static_cast<float>(cosine);
  // The clamp keeps rounding from handing sqrt a negative number when the cosine is close to 1.
  const double rest = std::sqrt(std::max(0.0, 1 - cosine * cosine - wobble * wobble));
  v[axis] = static_cast<float>(rest);
  // The wobble goes to an axis that `axis` does not use, so near-copies differ slightly without
  // losing unit length or their cosine to the query.
  if (wobble != 0) v[axis == 3 ? 2 : 3] = static_cast<float>(wobble);
  return v;
}

// One planted row, plus its embedding if it has one. `principal` is pasted into the statement as
// SQL, so it is either the bare word NULL or an id that already has its single quotes; `id`,
// `text` and `model` get their quotes in add() and must not contain one.
struct Chunk {
  std::string id;
  std::string text;
  std::vector<float> vector;  // empty: no stored vector
  std::string principal = "NULL";
  std::string model = std::string(kModel);
};

class HybridSearch : public orv::testing::MemoryDbTest {
 protected:
  void SetUp() override {
    // Leaves SetUp at once when the base fixture could not be prepared, so nothing below runs on a
    // half-built database.
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    // Reranker and embedding state outlives a single test, so it is reset both before and after
    // each one; otherwise the outcome could depend on the order in which tests run.
    reset_reranker_for_testing();
    embeddings::reset_embeddings_for_testing();
  }
  void TearDown() override {
    reset_reranker_for_testing();
    embeddings::reset_embeddings_for_testing();
  }

  void add(const Chunk& c) {
    // Each chunk its own file, so the per-source cap stays out of the way.
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) VALUES ('" +
                   c.id + "', 'memory/" + c.id + ".md', '" + c.text + "', 'h', 'm', " +
                   c.principal + ")");
    // Without an embedding row the chunk can be found by keyword only.
    if (!c.vector.empty()) {
      exec(*db_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + c.id +
                     "', " + hex_blob(c.vector) + ", '" + c.model + "')");
    }
  }

  // Builds the baseline request that the tests then alter: reranker off, no principal, project or
  // scope, score-gap cut on. The result borrows `query`, `query_` and `cache_`, so it must not
  // outlive the caller's string or the fixture.
  HybridSearchParams params(std::string_view query, std::size_t top_k) {
    HybridSearchParams p;
    p.query = query;
    p.top_k = top_k;
    p.with_breakdown = true;
    p.query_embedding = query_;
    p.query_model = std::string(kModel);
    p.query_words = 0;
    // Counts a word at each step from a separator to another character, so repeated spaces add
    // nothing: "which note is good" gives 4. Only space and newline separate words here. The count
    // matters because short queries skip the reranker.
    for (bool in_word = false; char ch : query) {
      const bool space = ch == ' ' || ch == '\n';
      if (!space && !in_word) ++p.query_words;
      in_word = !space;
    }
    // A cache owned by the fixture keeps vectors of one test's database out of the process-wide
    // cache, and so out of the next test.
    p.vector_cache = &cache_;
    p.started_at = std::chrono::steady_clock::now();
    return p;
  }

  std::vector<SearchResult> search(const HybridSearchParams& p) {
    SearchTimings t{};
    return hybrid_search_locked(*db_, p, t);
  }

  // Lays the tiny cross-encoder out as the default reranker's cached files.
  void use_tiny_reranker() {
    orv::testing::place_catalog_model(models_.path(), embed_runner::CatalogModel::RerankBgeBase,
                                      "cross");
  }

  // Must stay above `cache_dir_env_`, whose initializer reads this path; members are built in
  // order of declaration.
  TempDir models_;
  VectorCache cache_;
  std::vector<float> query_{1.0f, 0.0f, 0.0f, 0.0f};
  ScopedEnv vector_cache_env_{"ORV_MEMORY_VECTOR_CACHE", "0"};
  ScopedEnv model_env_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
  // A null value means the variable is unset for the test, so settings in the developer's own
  // shell cannot change the defaults the cases count on.
  ScopedEnv debug_env_{"DEBUG", nullptr};
  ScopedEnv rerank_k_env_{"ORV_MEMORY_RERANK_K", nullptr};
  ScopedEnv skip_env_{"ORV_MEMORY_RERANK_SKIP_COSINE", nullptr};
  ScopedEnv cache_dir_env_{"ORV_MODEL_CACHE_DIR", models_.path().c_str()};
  ScopedEnv hub_env_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv ort_env_{"ORT_DYLIB_PATH", orv::testing::ort_library().c_str()};
  ScopedEnv rerank_model_env_{"ORV_MEMORY_RERANK_MODEL", nullptr};
  ScopedEnv root_env_{"ORV_MEMORY_ROOT", dir_.path().c_str()};
};

// Gives one entry per result, with "-" where no rerank stage was recorded, so comparing the list
// checks the number of results as well as their labels.
std::vector<std::string> labels(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results)
    out.push_back(r.score_breakdown && r.score_breakdown->rerank ? *r.score_breakdown->rerank
                                                                 : "-");
  return out;
}

std::vector<std::string> ids(const std::vector<SearchResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.chunk_id);
  return out;
}

TEST_F(HybridSearch, EveryRerankStageLabel) {
  // Cosines below the default skip threshold of the base model (0.75).
  add({"c1", "plain note one", at_cosine(0.70)});
  // Each chunk lies on its own axis, so the three are far from being near-copies and the diversity
  // pick has no reason to treat them as duplicates.
  add({"c2", "plain note two", at_cosine(0.69, 2)});
  add({"c3", "good good note", at_cosine(0.68, 3)});
  // Five words is one more than the "four words" case below, which is already labelled as too
  // short. Each later case changes one condition of the "fired" case, so its label can be traced
  // to that condition.
  const std::string five = "which note is the good";
  std::string long_query;
  for (int i = 0; i < 65; ++i) long_query += "word ";

  struct Case {
    const char* name;
    std::string query;
    bool enabled;
    bool fast;
    const char* skip_cosine;  // nullptr: default
    bool model_files;
    std::vector<std::string> want;
  };
  const std::vector<std::string> all = {"fired", "fired", "fired"};
  const Case cases[] = {
      {"fired", five, true, false, nullptr, true, all},
      {"disabled", five, false, false, nullptr, true, {"disabled", "disabled", "disabled"}},
      {"caller asked for speed",
       five,
       true,
       true,
       nullptr,
       true,
       {"skipped_caller", "skipped_caller", "skipped_caller"}},
      {"confident vector match",
       five,
       true,
       false,
       "0.5",
       true,
       {"skipped_high_cosine", "skipped_high_cosine", "skipped_high_cosine"}},
      {"four words",
       "which note is good",
       true,
       false,
       nullptr,
       true,
       {"skipped_short_query", "skipped_short_query", "skipped_short_query"}},
      {"too long",
       long_query,
       true,
       false,
       nullptr,
       true,
       {"error_fallback", "error_fallback", "error_fallback"}},
      {"model cannot load",
       five,
       true,
       false,
       nullptr,
       false,
       {"error_fallback", "error_fallback", "error_fallback"}},
  };
  // The order of the cases matters: the one without model files comes last and finds the directory
  // emptied by the case before it. The unreachable hub endpoint keeps the files from being fetched
  // again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the files are laid out and the search runs, so that a model loaded for
    // the previous case is not carried into this one.
    reset_reranker_for_testing();
    if (c.model_files) use_tiny_reranker();
    // Covers the fixture's setting for this pass of the loop only. With "0.5" the best cosine,
    // 0.70, is above the threshold and the reranker is skipped; with the default of 0.75 it is
    // not.
    ScopedEnv skip("ORV_MEMORY_RERANK_SKIP_COSINE", c.skip_cosine);
    auto p = params(c.query, 3);
    p.reranker_enabled = c.enabled;
    p.fast = c.fast;
    ::testing::internal::CaptureStderr();
    const auto results = search(p);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(labels(results), c.want);
    if (c.model_files) fs::remove_all(models_.path());
    // remove_all deletes the directory itself too, while the cache variable still points to it, so
    // it is created again for the next case.
    fs::create_directories(models_.path());
  }
}

TEST_F(HybridSearch, RerankedHeadThenTail) {
  add({"c1", "plain one", at_cosine(0.70)});
  add({"c2", "plain two", at_cosine(0.69, 2)});
  add({"c3", "plain three", at_cosine(0.68, 3)});
  add({"c4", "good good four", at_cosine(0.60)});
  use_tiny_reranker();
  // Only the best two go to the model, yet the pool is the larger of 4 and 2 + 20, that is 22, so
  // all four chunks remain candidates and c3 and c4 can come back as the tail.
  ScopedEnv k("ORV_MEMORY_RERANK_K", "2");
  auto p = params("which note here is the best", 4);
  p.reranker_enabled = true;
  ::testing::internal::CaptureStderr();
  const auto results = search(p);
  ::testing::internal::GetCapturedStderr();
  // The head of two is reordered by the model and marked reranked; the
  // rest keep their order behind it.
  ASSERT_EQ(results.size(), 4u);
  // The order inside the head is left open, since it depends on the tiny model's scores. Only the
  // labels and the tail's order are fixed.
  EXPECT_EQ(labels(results), (std::vector<std::string>{"fired", "fired", "tail", "tail"}));
  EXPECT_TRUE(results[0].reranked);
  EXPECT_FALSE(results[2].reranked);
  EXPECT_EQ(ids(results)[2], "c3");
  EXPECT_EQ(ids(results)[3], "c4");
}

TEST_F(HybridSearch, RerankerSwitchedOffGivesDisabled) {
  add({"c1", "plain note", at_cosine(0.70)});
  ScopedEnv off("ORV_MEMORY_RERANKER", "0");
  auto p = params("which plain note is the best", 3);
  // Read after the variable is set, so the switch itself is under test. The query has six words
  // and the cosine is below 0.75, so neither of those skips could account for the label.
  p.reranker_enabled = reranker_enabled();
  EXPECT_EQ(labels(search(p)), (std::vector<std::string>{"disabled"}));
}

TEST_F(HybridSearch, MemberNeverSeesAnotherPrincipalsRows) {
  // 600 better matches of another member, by vector and by keyword.
  std::string batch = "BEGIN;";
  // The pool for top_k 5 without the reranker is 20 per leg. 600 stronger foreign rows would fill
  // it completely, so a filter applied only after the candidates were picked would leave none of
  // the member's own rows.
  for (int i = 0; i < 600; ++i) {
    const std::string id = "b" + std::to_string(1000 + i);
    batch += "INSERT INTO memory_chunks (id, path, text, hash, model, principal_id) VALUES ('" +
             id + "', 'memory/" + id + ".md', 'falcon falcon falcon report', 'h', 'm', '" +
             std::string(kBob) + "');";
    batch += "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
             hex_blob(at_cosine(0.95)) + ", '" + std::string(kModel) + "');";
  }
  // A single transaction spares the 1200 inserts a commit each.
  exec(*db_, batch + "COMMIT;");
  add({"a1", "falcon report", at_cosine(0.40), "'" + std::string(kAlice) + "'"});
  add({"a2", "falcon notes", at_cosine(0.35, 2), "'" + std::string(kAlice) + "'"});

  auto p = params("falcon report", 5);
  p.principal = std::string(kAlice);
  const auto results = search(p);
  EXPECT_EQ(ids(results), (std::vector<std::string>{"a1", "a2"}));

  // The keyword-only path holds to the same filter.
  auto keyword = p;
  // An empty query vector leaves the keyword leg as the only source of hits.
  keyword.query_embedding = {};
  for (const auto& r : search(keyword)) EXPECT_EQ(r.chunk_id.substr(0, 1), "a");
  // Needed because the loop above also passes on an empty list.
  EXPECT_FALSE(search(keyword).empty());
}

TEST_F(HybridSearch, PrincipalFilterRefusesBadIdsAndFollowsTheOwnerRule) {
  add({"n1", "harbor note", at_cosine(0.8)});  // no principal
  auto p = params("harbor", 5);

  p.principal = "not a principal";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(search(p).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[mem-search] principal filter refused: \"not a principal\" is not a principal id\n");

  // The owner sees the whole vault while it holds no one else's memories.
  const std::string self = "principal:self:owner";
  // The only row so far has no principal, which does not count as someone else's memory, so the
  // owner's id is dropped as a filter.
  db_->with(
      [&](db::Connection& c) { EXPECT_FALSE(effective_principal_filter(c, self).id.has_value()); });
  p.principal = self;
  EXPECT_EQ(ids(search(p)), (std::vector<std::string>{"n1"}));

  // Once another principal's memory exists the owner's filter applies.
  add({"b1", "harbor secret", at_cosine(0.9), "'" + std::string(kBob) + "'"});
  db_->with([&](db::Connection& c) { EXPECT_EQ(effective_principal_filter(c, self).id, self); });
  // Checks only that the other principal's row is gone; it says nothing about whether n1, which
  // has no principal, is still returned.
  for (const auto& r : search(p)) EXPECT_NE(r.chunk_id, "b1");

  // A lookup that cannot run keeps the filter instead of opening the vault.
  auto bare = sqlite::Connection::open(":memory:", sqlite::kReadWrite | sqlite::kCreate);
  ASSERT_TRUE(bare) << bare.error().chain();
  EXPECT_EQ(effective_principal_filter(*bare, self).id, self);
}

TEST_F(HybridSearch, DiversityLetsDistinctMemoriesIntoTheTop) {
  // Three planted near-copies closest to the query, two different memories
  // a little further away, and a tail of weak matches.
  add({"d1", "alpha", at_cosine(0.50, 1, 0.001)});
  // By score alone the top three would be d1, d2 and d3, whose cosines to each other are above
  // 0.9999. e1 and e2 are only about 0.22 similar to d1, so the diversity pick takes them although
  // they are further from the query.
  add({"d2", "alpha", at_cosine(0.499, 1, 0.002)});
  add({"d3", "alpha", at_cosine(0.498, 1, 0.003)});
  add({"e1", "beta", at_cosine(0.45, 2)});
  add({"e2", "gamma", at_cosine(0.44, 3)});
  // With 35 rows against a pool of 20, the pick has weak candidates to choose from as well. Their
  // cosines start at 0.30 and fall to 0.155, and they lie on the same axis as d1. The query word
  // "zebra" occurs in no text, so only vectors decide.
  for (int i = 0; i < 30; ++i) {
    add({"f" + std::to_string(10 + i), "filler", at_cosine(0.3 - 0.005 * i, 1, 0.01)});
  }
  // Browsing keeps the whole list up to the diversity pick.
  auto p = params("zebra", 3);
  p.browse = true;
  const auto got = ids(search(p));
  EXPECT_EQ(got, (std::vector<std::string>{"d1", "e1", "e2"}));
}

TEST_F(HybridSearch, SameSearchTwiceGivesIdenticalJson) {
  // Chunks 0 and 1 both get cosine 0.5 and the text "river stone 0", but point to axes 1 and 2.
  // They therefore tie against the query, and only a stable tie-break gives the same order twice.
  // The pool for top_k 8 is 32, so all 30 chunks are candidates.
  for (int i = 0; i < 30; ++i) {
    // Ties on purpose: pairs share a vector and a text.
    add({"t" + std::to_string(10 + i), "river stone " + std::to_string(i / 2),
         at_cosine(0.5 + 0.01 * (i / 2), 1 + i % 3)});
  }
  auto p = params("river stone", 8);
  auto json = [&] {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& r : search(p)) all.push_back(config::json_record::to_json(r));
    return all.dump();
  };
  const std::string first = json();
  EXPECT_EQ(json(), first);
  // Two empty answers would also be equal, so this makes sure there was something to compare.
  EXPECT_NE(first, "[]");
}

TEST_F(HybridSearch, VectorsOfAnotherModelNeverMeetTheQuery) {
  // At 0.99 and 0.98 these rows would win easily if their vectors were compared with the query, so
  // a leak between models could not go unnoticed.
  add({"x1", "lantern memo", at_cosine(0.99), "NULL", "bge-small-en-v1.5-q"});
  add({"x2", "lantern list", at_cosine(0.98), "NULL", "bge-small-en-v1.5-q"});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(query_model_ready(*db_));
  // The second call must repeat the answer without repeating the message to the operator; the find
  // and rfind comparison below checks that.
  EXPECT_FALSE(query_model_ready(*db_));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "[mem-search] ORV_MEMORY_EMBED_MODEL is set but the vault still has vectors from another "
      "model — run `mem reembed --swap-model`; ";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << "written more than once: " << err;

  // The base-model query finds the rows by keyword only.
  const auto results = search(params("lantern", 5));
  ASSERT_FALSE(results.empty());
  for (const auto& r : results) EXPECT_FALSE(r.raw_vector_sim.has_value()) << r.chunk_id;
}

TEST_F(HybridSearch, AdjustmentsRecordTheirFactors) {
  // The test creates the usage table itself, before any rows are added to it.
  exec(*db_,
       "CREATE TABLE memory_chunk_use (chunk_id TEXT NOT NULL, cited INTEGER, corrected INTEGER)");
  struct Case {
    const char* id;
    const char* importance;  // SQL value
    int uses;
    int cited;
    int corrected;
    double importance_mult;
    double use_mult;
  };
  // The importance factors fit 1 + 0.025 × (importance − 4): 10 gives 1 + 0.15 = 1.15 and 1 gives
  // 1 − 0.075 = 0.925, while NULL is neutral. Two cited uses leave the use factor at 1.0; ten
  // cited uses raise it to 1.15 and ten corrected ones lower it to 0.85.
  const Case cases[] = {
      {"i10", "10", 0, 0, 0, 1.15, 1.0},     {"i01", "1", 0, 0, 0, 0.925, 1.0},
      {"i04", "NULL", 0, 0, 0, 1.0, 1.0},    {"u02", "NULL", 2, 2, 0, 1.0, 1.0},
      {"u10", "NULL", 10, 10, 0, 1.0, 1.15}, {"x10", "NULL", 10, 0, 10, 1.0, 0.85},
  };
  double cosine = 0.7;
  for (const auto& c : cases) {
    add({c.id, std::string("note ") + c.id, at_cosine(cosine -= 0.01)});
    exec(*db_, std::string("UPDATE memory_chunks SET importance = ") + c.importance +
                   " WHERE id = '" + c.id + "'");
    for (int u = 0; u < c.uses; ++u) {
      // The first `cited` rows are marked cited and the first `corrected` rows corrected, so x10
      // gets ten corrected rows and no cited one.
      exec(*db_, std::string("INSERT INTO memory_chunk_use VALUES ('") + c.id + "', " +
                     (u < c.cited ? "1" : "0") + ", " + (u < c.corrected ? "1" : "0") + ")");
    }
  }
  // top_k equals the number of chunks and browsing turns off the score-gap cut, so every case must
  // come back and can be checked.
  auto p = params("zebra", 6);
  p.browse = true;
  const auto results = search(p);
  ASSERT_EQ(results.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Looked up by id, because the factors can move a chunk away from its place in the case table.
    const auto it = std::ranges::find(results, std::string(c.id), &SearchResult::chunk_id);
    ASSERT_NE(it, results.end());
    const auto& b = *it->score_breakdown;
    EXPECT_NEAR(b.importance_mult, c.importance_mult, 1e-12);
    EXPECT_NEAR(b.use_mult, c.use_mult, 1e-12);
    EXPECT_DOUBLE_EQ(b.final_score, it->score);
  }
}

TEST_F(HybridSearch, ProjectAndScopeFiltersAndBoosts) {
  add({"p0", "no project", at_cosine(0.70)});
  add({"p1", "this project", at_cosine(0.69)});
  add({"p2", "other project", at_cosine(0.68)});
  exec(*db_, "UPDATE memory_chunks SET project_id = 'proj-a', scope = 'work' WHERE id = 'p1'");
  exec(*db_, "UPDATE memory_chunks SET project_id = 'proj-b' WHERE id = 'p2'");
  auto p = params("zebra", 5);
  p.browse = true;
  p.project = "proj-a";
  // The default is a hard filter on the project: p2 belongs to another project and is dropped,
  // while p0, which has none, stays.
  EXPECT_EQ(ids(search(p)), (std::vector<std::string>{"p0", "p1"}));

  // Boost instead of filter, and never below 1.
  ScopedEnv soft("ORV_MEMORY_PROJECT_HARD_FILTER", "no");
  // If 0.5 were applied as it stands, p1 would fall behind p2 (0.69 × 0.5 = 0.345 against 0.68 by
  // cosine). The unchanged order shows that the boost is held at 1.
  ScopedEnv weak("ORV_MEMORY_PROJECT_BOOST", "0.5");
  EXPECT_EQ(ids(search(p)), (std::vector<std::string>{"p0", "p1", "p2"}));
  // Takes over from `weak` until the end of the test. The next search already follows it, so the
  // variable is not fixed at the first search.
  ScopedEnv strong("ORV_MEMORY_PROJECT_BOOST", "3");
  EXPECT_EQ(ids(search(p)).front(), "p1");

  // Scope: boosted and recorded, or a hard filter that drops other scopes.
  p.project.reset();
  p.scope = "work";
  const auto boosted = search(p);
  EXPECT_EQ(boosted.front().chunk_id, "p1");
  EXPECT_DOUBLE_EQ(boosted.front().score_breakdown->scope_boost, 2.0);
  ScopedEnv hard("ORV_MEMORY_SCOPE_HARD_FILTER", "1");
  // Unlike the project filter, this one does not let rows through that were never given the scope:
  // p0 and p2 both go.
  EXPECT_EQ(ids(search(p)), (std::vector<std::string>{"p1"}));
}

TEST(HybridSearchPieces, PoolSize) {
  struct Case {
    const char* rerank_k;  // nullptr: unset
    bool reranker;
    std::size_t top_k;
    std::size_t want;
  };
  // A count that is 0 or not a number falls back to the default 50, and without the reranker the
  // variable is ignored: top_k 3 gives the larger of 20 and 12. In the last case adding 20 would
  // wrap round to 19, so the sum has to stop at the largest value.
  const Case cases[] = {
      {nullptr, true, 10, 50},
      {"30", true, 10, 50},
      {"100", true, 10, 120},
      {"0", true, 10, 50},
      {"abc", true, 10, 50},
      {nullptr, true, 80, 80},
      {"100", false, 3, 20},
      {nullptr, false, 10, 40},
      {"18446744073709551615", true, 1, std::numeric_limits<std::size_t>::max()},
  };
  for (const auto& c : cases) {
    ScopedEnv k("ORV_MEMORY_RERANK_K", c.rerank_k);
    EXPECT_EQ(pool_size(c.top_k, c.reranker), c.want)
        << (c.rerank_k ? c.rerank_k : "unset") << " " << c.reranker << " " << c.top_k;
  }
}

TEST(HybridSearchPieces, ScoreGapCut) {
  struct Case {
    std::vector<double> scores;
    std::size_t top_k;
    std::size_t want;
  };
  // In the first case the drop of 0.001 is kept and the drop from 0.899 to 0.5 ends the list after
  // 2. In the fourth no drop exceeds 0.002, so the window of 2 × 2 = 4 ends it. A top_k of 0 makes
  // the window empty, whatever the scores.
  const Case cases[] = {
      {{0.9, 0.899, 0.5, 0.49}, 2, 2},
      {{0.004, 0.003}, 2, 0},
      {{0.9, 0.004, 0.003}, 2, 1},
      {{0.9, 0.899, 0.898, 0.897, 0.896}, 2, 4},  // no gap: the window
      {{0.9, 0.8985}, 1, 2},                      // a small drop is no gap
      {{}, 3, 0},
      {{0.9}, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_gap_cut(c.scores, c.top_k), c.want) << ::testing::PrintToString(c.scores);
  }
}

TEST(HybridSearchPieces, RerankQueryIsTheCurrentQuestion) {
  // The question is trimmed on both sides. If nothing but white space follows the marker, the
  // whole query is returned unchanged, and "Current:" without a blank line before it does not
  // count as a marker.
  EXPECT_EQ(rerank_query_of("earlier talk\n\nCurrent:   where is the key?  "), "where is the key?");
  EXPECT_EQ(rerank_query_of("earlier talk\n\nCurrent:   \n"), "earlier talk\n\nCurrent:   \n");
  EXPECT_EQ(rerank_query_of("Current: not after a blank line"), "Current: not after a blank line");
}

// FTS5's idf is all but zero when a term is in half the rows or more, so a
// lone match in a small memory once scored about 1e-6 and fell under every
// gate. Both keyword-only roads: the search without a query vector, and
// hybrid search whose vector side found nothing.
TEST_F(HybridSearch, ALoneKeywordHitScoresAsTheBestOfASet) {
  struct Case {
    const char* name;
    int others;  // chunks that do not match
    std::vector<std::string> matching;
  };
  const std::vector<Case> cases = {
      {"one chunk", 0, {"kayak trip"}},
      {"two chunks, one matching", 1, {"kayak trip"}},
      {"two chunks, both matching", 0, {"kayak trip", "kayak kayak paddle"}},
      {"many chunks, one matching", 30, {"kayak trip"}},
      {"many chunks, three matching", 30, {"kayak kayak kayak", "kayak trip", "a kayak among many other words here"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case numbers its chunks from o0 and m0 again, so the rows of the previous case have to
    // go first.
    exec(*db_, "DELETE FROM memory_chunks");
    for (int i = 0; i < c.others; ++i) add({.id = "o" + std::to_string(i), .text = "tea in the morning", .vector = {}});
    for (std::size_t i = 0; i < c.matching.size(); ++i) add({.id = "m" + std::to_string(i), .text = c.matching[i], .vector = {}});

    auto plain = keyword_search_locked(*db_, std::nullopt, "kayak", 10, false, std::nullopt);
    ASSERT_EQ(plain.size(), c.matching.size());
    // The best hit scores exactly 1.0 however many chunks there are, and weaker hits lie between 0
    // and the score before them.
    EXPECT_DOUBLE_EQ(plain[0].score, 1.0);
    for (std::size_t i = 1; i < plain.size(); ++i) {
      EXPECT_GT(plain[i].score, 0.0) << plain[i].chunk_id;
      EXPECT_LE(plain[i].score, plain[i - 1].score) << plain[i].chunk_id;
    }

    // The request does carry a query vector, but no chunk has a stored one, so the vector legs
    // find nothing. The score need not be 1.0 here; it only has to stay well clear of the
    // cut-offs.
    auto hybrid = search(params("kayak", 10));
    ASSERT_EQ(hybrid.size(), c.matching.size());
    EXPECT_GT(hybrid[0].score, 0.5);
  }
}

TEST_F(HybridSearch, EmptyVaultAnswersNothing) {
  // The query vector is present, so the vector legs as well as the keyword leg have to cope with a
  // database without rows.
  EXPECT_TRUE(search(params("anything at all", 5)).empty());
}

}  // namespace
}  // namespace orv::memory::search
