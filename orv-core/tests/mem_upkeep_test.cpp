// The upkeep arms of `mem` that run before the core database opens, through
// the built orv-core in temporary projects: keygen against the loopback LLM
// stand-in, reembed with the tiny embedding model and without any runtime,
// reextract's watermark, the weekly digest and the hygiene report.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/database.h"
#include "memory/keygen.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using testing::exec;
using testing::in_project;
using testing::one;
using testing::run_orv;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;

class MemUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_memory((project_.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    memory_ = *db;
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*memory_));
  }
  // A project run without any embedding runtime.
  RunOptions plain() const {
    RunOptions o = in_project(project_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    o.env.emplace_back("ORV_MEMORY_ROOT", project_.path().string());
    o.env.emplace_back("ORV_TZ", "UTC");
    return o;
  }
  // With the tiny embedding model, nothing fetched.
  RunOptions with_model() const {
    RunOptions o = plain();
    o.env.emplace_back("ORT_DYLIB_PATH", testing::ort_library().string());
    o.env.emplace_back("ORV_MODEL_CACHE_DIR", models_.path().string());
    o.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    o.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
    return o;
  }
  void place_model() {
    testing::place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  }
  void chunk(const std::string& id, const std::string& text, const std::string& tag = "DONE",
             const std::string& legacy = "NULL") {
    exec(*memory_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, scope, chunk_tag, "
                   "legacy_text) VALUES ('" + id + "', 'memory/facts.md', 1, 1, '" + text + "', 'h', 'old', 'web', '" +
                       tag + "', " + legacy + ")");
    exec(*memory_, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('" + id + "', X'0000803F', 'old')");
  }

  TempDir project_;
  TempDir models_;
  db::DatabasePtr memory_;
};

// A structured answer giving facts 1..n the question "q i?" and the topic "topic i".
std::string keys_answer(int n) {
  nlohmann::json facts = nlohmann::json::array();
  for (int i = 1; i <= n; ++i)
    facts.push_back({{"fact", i}, {"questions", {"q " + std::to_string(i) + "?", "topic " + std::to_string(i)}}});
  return nlohmann::json{{"facts", facts}}.dump();
}

TEST_F(MemUpkeep, KeygenWithZeroBatchesRunsOneCycle) {
  place_model();
  chunk("f1", "the parser handles nested lists");
  chunk("f2", "releases go out on Fridays");
  testing::LlmStandin standin;
  standin.queue(testing::chat_text(keys_answer(2)));
  standin.queue(testing::chat_text(keys_answer(2)));  // a second cycle would take this one
  RunOptions o = with_model();
  o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
  o.env.emplace_back("ORV_OPENAI_BASE_URL", standin.base_url());
  o.env.emplace_back("OPENAI_API_KEY", "sk-test-0123456789abcdef");

  RunResult r = run_orv({"mem", "keygen", "--batches", "0"}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[keygen] done — 4 key(s) across 2 fact(s)\n");
  EXPECT_EQ(standin.requests().size(), 1u);
  EXPECT_EQ(one(*memory_, "SELECT count(*) FROM memory_chunk_keys WHERE chunk_id IN ('f1', 'f2')"), "4");
  EXPECT_FALSE(fs::exists(project_.path() / "orv-core.db"));
}

TEST_F(MemUpkeep, KeygenRegenMissesNamesTheFileItCannotRead) {
  RunResult r = run_orv({"mem", "keygen", "--regen-misses"}, plain());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: read " + (project_.path() / ".orv/health-regressions.json").string() +
                       ": No such file or directory\n");
}

TEST_F(MemUpkeep, ReembedSwapModelWithRevertSwaps) {
  place_model();
  chunk("c1", "shipped the parser", "DONE", "'- [DONE] shipped the parser'");
  RunResult r = run_orv({"mem", "reembed", "--swap-model", "--revert"}, with_model());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[reembed] swap-model chunks: 1 migrated so far…\n"
                                "[reembed] swap-model → 'all-MiniLM-L6-v2': 1 chunk vector(s) + 0 key vector(s) "
                                "migrated, 0 remaining.\n[reembed] verbatim-key probe cosine="))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("[reembed] vault fully on 'all-MiniLM-L6-v2' — restart the daemon so search adopts it.\n"))
      << r.out;
  // Swapped, not reverted: the shadow text is still there.
  EXPECT_EQ(one(*memory_, "SELECT model FROM memory_embeddings WHERE chunk_id = 'c1'"), "all-MiniLM-L6-v2");
  EXPECT_EQ(one(*memory_, "SELECT text || '|' || legacy_text FROM memory_chunks"),
            "shipped the parser|- [DONE] shipped the parser");
}

TEST_F(MemUpkeep, ReembedWithoutTheRuntimeRefusesAndChangesNothing) {
  chunk("c1", "- [DONE] shipped the parser");
  RunResult r = run_orv({"mem", "reembed"}, plain());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: mem reembed requires the embedder (ORT_DYLIB_PATH unset) — refusing to strip without "
            "re-embedding\n");
  EXPECT_EQ(one(*memory_, "SELECT text || '|' || ifnull(legacy_text, 'none') FROM memory_chunks"),
            "- [DONE] shipped the parser|none");

  // The dry run only reads, so it needs no runtime.
  RunResult dry = run_orv({"mem", "reembed", "--dry-run"}, plain());
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "[reembed] dry run: 1 row(s) would be stripped+re-embedded, 0 candidate(s) are no-ops.\n"
            "  BEFORE - [DONE] shipped the parser\n  AFTER  shipped the parser\n");
}

TEST_F(MemUpkeep, ReextractStatusPrintsTheWatermarkAndCreatesNothing) {
  ASSERT_EQ(run_orv({"migrate"}, in_project(project_.path())).code, 0);
  {
    auto core = db::Database::new_((project_.path() / "orv-core.db").string());
    ASSERT_TRUE(core) << core.error().chain();
    exec(**core, "INSERT OR REPLACE INTO metadata (key, value) VALUES ('history_reextract_last_id', '40')");
    const fs::path gateway = project_.path() / "MCP-servers/orv-console/gateway.db";
    fs::create_directories(gateway.parent_path());
    auto g = db::Database::new_(gateway.string());
    ASSERT_TRUE(g) << g.error().chain();
    exec(**g, "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY, body TEXT);"
              "INSERT INTO gateway_messages (id, body) VALUES (12, 'a'), (57, 'b')");
  }
  memory_.reset();
  // The project's files, leaving out the -wal and -shm companions that a
  // read-only open of a WAL database may make.
  const auto files = [&] {
    std::vector<std::string> out;
    for (const std::string& f : project_.listing())
      if (!f.ends_with("-wal") && !f.ends_with("-shm")) out.push_back(f);
    return out;
  };
  const std::vector<std::string> before = files();
  RunResult r = run_orv({"mem", "reextract", "--status"}, plain());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[reextract] watermark 40 / max gateway row 57 (17 rows behind, incl. filtered rows)\n");
  EXPECT_EQ(files(), before);

  RunResult drain = run_orv({"mem", "reextract"}, plain());
  EXPECT_EQ(drain.code, 1);
  EXPECT_EQ(drain.err, "Error: mem reextract is not available in this build\n");
}

TEST_F(MemUpkeep, DigestChecksItsOptionsThenWritesTheWeek) {
  RunResult alone = run_orv({"mem", "digest"}, plain());
  EXPECT_EQ(alone.code, 1);
  EXPECT_EQ(alone.err,
            "Error: pass --week — monthly summaries stay off until four weekly summaries have proved useful "
            "(plan F7)\n");
  RunResult slashes = run_orv({"mem", "digest", "--week", "--date", "2026/02/11"}, plain());
  EXPECT_EQ(slashes.code, 1);
  EXPECT_EQ(slashes.err, "Error: --date: use YYYY-MM-DD\n");

  exec(*memory_, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, model, chunk_tag, created_at) "
                 "VALUES ('a1b2', 'memory/n.md', 1, 1, 'Ranking now weighs recency', 'h', 'm', 'fact', "
                 "'2026-02-03 08:00:00')");
  testing::LlmStandin standin;
  standin.queue(testing::anthropic_text("- Ranking weighs recency now [1]\n"));
  RunOptions o = plain();
  o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
  o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin.base_url());
  o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
  RunResult json = run_orv({"mem", "digest", "--week", "--date", "2026-02-04", "--json"}, o);
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out,
            R"({"week":"2026-W06","from":"2026-02-02 00:00:00","to":"2026-02-09 00:00:00","dry_run":false,)"
            R"("notes_considered":1,"notes_excluded":0,"work_logs":0,"lines_written":1,"lines_dropped_unsourced":0,)"
            R"("path":"memory/digests/2026-02-08-week.md","skipped":null})"
            "\n");
  EXPECT_TRUE(fs::exists(project_.path() / "memory/digests/2026-02-08-week.md"));

  RunResult again = run_orv({"mem", "digest", "--week", "--date", "2026-02-08"}, o);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out,
            "2026-W06 skipped: memory/digests/2026-02-08-week.md already exists — use --force to rewrite that "
            "week\n");
  EXPECT_EQ(standin.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(project_.path() / "orv-core.db"));
}

TEST_F(MemUpkeep, HygieneCountsThePersonalFactsThatDoNotStandAlone) {
  chunk("p1", "- [PREF] likes short answers", "PREF");
  chunk("p2", "Prefers tea over coffee", "PREF");
  RunResult r = run_orv({"mem", "hygiene"}, plain());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Does a stored fact stand alone for a stranger?\n\n"
                                "  2 personal facts (IDENTITY / PREF / USER, live)\n"))
      << r.out;
  EXPECT_NE(r.out.find("  1 of 2 (50%) carry at least one.\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orv
