// `mem profile` and `mem similar` through the built orv-core on a real
// memory.db: the stored profile, a regeneration against the loopback LLM
// stand-in and without any provider; the neighbours of a chunk from
// hand-written vectors, the cosine floor, the own-file rule and a
// memory.db that is not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory_render/profile_store.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/vector_blob.h"
#include "util/json_instances.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::exec;
using testing::in_project;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;

class MemProfileSimilar : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_memory((project_.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    db_ = *db;
  }
  // No provider at all: none chosen, no key, no gateway.
  RunOptions no_provider() const {
    RunOptions o = in_project(project_.path());
    for (const char* name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "OLLAMA_HOST", "CLAUDE", "CLAUDECODE"})
      o.env.emplace_back(name, std::nullopt);
    return o;
  }
  void chunk(const std::string& id, const std::string& path, const std::string& scope, const std::string& text,
             const std::vector<float>& vec) {
    exec(*db_, "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES ('" + id + "', '" + path +
                   "', '" + text + "', 'h', 'm', '" + scope + "');" +
                   "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', " +
                   testing::hex_blob(vec) + ", 'm')");
  }
  testing::TempDir project_;
  db::DatabasePtr db_;
};

TEST_F(MemProfileSimilar, ProfileNoneThenStored) {
  RunResult none = run_orv({"mem", "profile"}, no_provider());
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "(no profile yet — run `mem profile --regenerate`)\n");
  RunResult none_json = run_orv({"mem", "profile", "--json"}, no_provider());
  EXPECT_EQ(none_json.code, 0) << none_json.err;
  EXPECT_EQ(none_json.out, "{\n  \"profile\": \"\"\n}\n");

  ASSERT_TRUE(memory::reflection::store_profile(*db_, "I am Ada.\nI drink tea.", "2026-02-01T00:00:00Z", 2, 5));
  RunResult text = run_orv({"mem", "profile"}, no_provider());
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "I am Ada.\nI drink tea.\n");
  RunResult stored = run_orv({"mem", "profile", "--json"}, no_provider());
  EXPECT_EQ(stored.code, 0) << stored.err;
  EXPECT_EQ(stored.out,
            "{\n  \"fact_count\": 2,\n  \"profile\": \"I am Ada.\\nI drink tea.\",\n"
            "  \"updated_at\": \"2026-02-01T00:00:00Z\"\n}\n");
}

TEST_F(MemProfileSimilar, RegenerateWithoutProviderReportsInJsonAndFailsAsText) {
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('f1', 'MEMORY.md', 'I live in Lisbon', 'h', "
       "'m')");
  RunResult r = run_orv({"mem", "profile", "--regenerate", "--json"}, no_provider());
  EXPECT_EQ(r.code, 0) << r.err;
  // The failure's own message, without the causes beneath it.
  EXPECT_EQ(r.out, "{\n  \"error\": \"reflection LLM call\",\n  \"regenerated\": false\n}\n");

  RunResult text = run_orv({"mem", "profile", "--regenerate"}, no_provider());
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_TRUE(text.err.starts_with("Error: reflection LLM call: ")) << text.err;
  EXPECT_FALSE(memory::reflection::load_profile(*db_));
}

TEST_F(MemProfileSimilar, RegenerateStoresWhatTheModelDistilled) {
  exec(*db_,
       "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('f1', 'MEMORY.md', 'I live in Lisbon', 'h', "
       "'m')");
  testing::LlmStandin standin;
  RunOptions o = no_provider();
  o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin.base_url());
  o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
  standin.queue(testing::anthropic_text("- I am Ada\n- I live in Lisbon"));
  RunResult text = run_orv({"mem", "profile", "--regenerate"}, o);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "I am Ada\nI live in Lisbon\n");
  EXPECT_NE(text.err.find("[profile] regenerated: 2 fact(s) from 1 source(s)\n"), std::string::npos) << text.err;

  standin.queue(testing::anthropic_text("I am Ada"));
  RunResult j = run_orv({"mem", "profile", "--regenerate", "--json"}, o);
  EXPECT_EQ(j.code, 0) << j.err;
  EXPECT_EQ(j.out,
            "{\n  \"fact_count\": 1,\n  \"profile\": \"I am Ada\",\n  \"regenerated\": true,\n"
            "  \"source_count\": 1\n}\n");
  const auto stored = memory::reflection::load_profile(*db_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->profile, "I am Ada");
}

TEST_F(MemProfileSimilar, SimilarBelowTheFloorThenNeighbours) {
  const std::vector<float> q{0.1f, 0.7f, 0.7f, 0.1f};
  chunk("src", "memory/a.md", "web", "source", q);
  chunk("low", "MEMORY.md", "web", "just under", testing::at_cosine(q, 0.64));
  chunk("same", "memory/a.md", "web", "same file", testing::at_cosine(q, 0.9));

  RunResult none = run_orv({"mem", "similar", "--chunk", "src"}, in_project(project_.path()));
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "no neighbors ≥ cos 0.65 for 'src'\n");
  RunResult none_json = run_orv({"mem", "similar", "--chunk", "src", "--json"}, in_project(project_.path()));
  EXPECT_EQ(none_json.code, 0) << none_json.err;
  EXPECT_EQ(none_json.out, R"({"chunk":"src","count":0,"neighbors":[]})"
                           "\n");

  chunk("near", "memory/b.md", "import:chatgpt", "line one\nline two", testing::at_cosine(q, 0.8));
  RunResult some = run_orv({"mem", "similar", "--chunk", "src"}, in_project(project_.path()));
  EXPECT_EQ(some.code, 0) << some.err;
  EXPECT_EQ(some.out, "1 neighbor(s) of src:\n  0.800 [imported] memory/b.md — line one line two\n");

  RunResult all = run_orv({"mem", "similar", "--chunk", "src", "--include-same-file", "--min-cos", "0.6", "--json"},
                          in_project(project_.path()));
  EXPECT_EQ(all.code, 0) << all.err;
  const json answer = json::parse(all.out);
  EXPECT_EQ(answer["chunk"], "src");
  EXPECT_EQ(answer["count"], 3);
  ASSERT_EQ(answer["neighbors"].size(), 3u);
  std::vector<std::string> order;
  for (const auto& n : answer["neighbors"]) order.push_back(n["chunk_id"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"same", "near", "low"}));
  EXPECT_EQ(answer["neighbors"][1]["cls"], "imported");
  EXPECT_EQ(answer["neighbors"][1]["scope"], "import:chatgpt");
  EXPECT_EQ(answer["neighbors"][1]["snippet"], "line one\nline two");
  EXPECT_NEAR(answer["neighbors"][1]["cos"].get<double>(), 0.8, 1e-5);

  RunResult top = run_orv({"mem", "similar", "--chunk", "src", "--include-same-file", "--top-k", "1"},
                          in_project(project_.path()));
  EXPECT_EQ(top.out, "1 neighbor(s) of src:\n  0.900 [yours] memory/a.md — same file\n");
}

TEST_F(MemProfileSimilar, SimilarErrorsAndCreatesNothing) {
  RunResult unknown = run_orv({"mem", "similar", "--chunk", "nope"}, in_project(project_.path()));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_TRUE(unknown.err.starts_with("Error: chunk 'nope' has no embedding or does not exist")) << unknown.err;

  testing::TempDir empty;
  RunResult missing = run_orv({"mem", "similar", "--chunk", "src"}, in_project(empty.path()));
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: open ")) << missing.err;
  EXPECT_FALSE(fs::exists(empty.path() / "memory.db"));
}

}  // namespace
}  // namespace orv
