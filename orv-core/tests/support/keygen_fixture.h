// The set-up the key writer tests share: a memory.db with the key tables,
// the loopback LLM stand-in as the "openai" provider (structured answers)
// or as Ollama (plain answers only), and the tiny embedding models laid out
// as the hub cache holds them, run by the real ONNX Runtime library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/memory_config.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "support/llm_standin.h"
#include "support/memory_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "util/json_instances.h"

namespace orv::testing {

// Every key row has its full-text mirror row (same rowid, chunk and text)
// and the mirror holds nothing else.
inline void expect_key_mirror_in_step(db::Database& db) {
  EXPECT_EQ(
      texts(db, "SELECT rowid || '|' || chunk_id || '|' || text FROM memory_key_fts ORDER BY rowid"),
      texts(db,
            "SELECT rowid || '|' || chunk_id || '|' || text FROM memory_chunk_keys ORDER BY rowid"));
}

class KeygenFixture : public MemoryDbTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MemoryDbTest::SetUp());
    for (const char* name :
         {"ORV_STRUCTURED_MODE", "ORV_MEMORY_EXTRACTION_MODEL", "OPENAI_MODEL",
          "ORV_MEMORY_EXTRACTOR_FALLBACK", "ORV_PROJECT_PATH", "ORV_MEMORY_EXTRACT_TIMEOUT_SECS",
          "ORV_MEMORY_EXTRACTOR_BACKEND", "ORV_KEYGEN_ENABLED", "ORV_KEYGEN_MAX_PER_CYCLE",
          "ORV_KEYGEN_QUESTIONS_PER_FACT", "DEBUG", "ORV_MEMORY_EMBED_MAX_QUERY_WORDS",
          "ORV_MEMORY_EMBED_CPU"})
      env_.set(name, nullptr);
    env_.set("ORV_MEMORY_ROOT", home_.path().c_str());
    env_.set("HOME", home_.path().c_str());
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "openai");
    env_.set("ORV_OPENAI_BASE_URL", standin_.base_url().c_str());
    env_.set("OPENAI_API_KEY", "sk-test-0123456789abcdef");
    env_.set("ORV_MODEL_CACHE_DIR", models_.path().c_str());
    env_.set("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    env_.set("ORT_DYLIB_PATH", ort_library().c_str());
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
    memory::embeddings::reset_embeddings_for_testing();
    place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
    place_catalog_model(models_.path(), embed_runner::CatalogModel::Gemma300m, "gemma");
    config_.extraction.emplace();
    config_.extraction->ollama = config::memory_config::ExtractionOllama{"m", standin_.base_url()};
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*db_));
  }
  void TearDown() override { memory::embeddings::reset_embeddings_for_testing(); }

  // Answers as plain text only: Ollama has no structured lane.
  void use_ollama() { env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", "ollama"); }

  // A chunk row; `tag` and `created` may be empty (NULL / now).
  void chunk(const std::string& id, const std::string& text, const std::string& tag,
             const std::string& created = "", const std::string& path = "memory/facts.md",
             const std::string& scope = "web", const std::string& extra_sql = "") {
    auto opt = [](const std::string& v) { return v.empty() ? std::string("NULL") : "'" + v + "'"; };
    exec(*db_,
         "INSERT INTO memory_chunks (id, path, text, hash, model, scope, chunk_tag, created_at) "
         "VALUES ('" +
             id + "', '" + path + "', '" + text + "', 'h', 'm', '" + scope + "', " + opt(tag) +
             ", " + (created.empty() ? std::string("CURRENT_TIMESTAMP") : opt(created)) + ")" +
             extra_sql);
  }

  // The key rows as id|kind|text|model, by id; each must have its mirror row.
  std::vector<std::string> keys() {
    expect_key_mirror_in_step(*db_);
    return texts(*db_,
                 "SELECT id || '|' || kind || '|' || text || '|' || model FROM memory_chunk_keys "
                 "ORDER BY id");
  }

  // Every stored key vector is the query-space vector of its text.
  void expect_query_space_vectors() {
    auto rows =
        db_->with([](db::Connection& c) -> std::vector<std::pair<std::string, std::string>> {
          std::vector<std::pair<std::string, std::string>> out;
          auto st = c.prepare("SELECT text, embedding FROM memory_chunk_keys ORDER BY id");
          if (!st) return out;
          while (true) {
            auto row = st->step();
            if (!row || !*row) break;
            auto blob = st->read_blob(1);
            std::string bytes;
            if (blob) bytes.assign(reinterpret_cast<const char*>(blob->data()), blob->size());
            out.emplace_back(st->column_text(0), std::move(bytes));
          }
          return out;
        });
    ASSERT_FALSE(rows.empty());
    for (const auto& [text, blob] : rows) {
      const std::vector<std::string> one = {text};
      auto want = memory::embeddings::embed_queries(one);
      ASSERT_TRUE(want) << want.error().chain();
      EXPECT_EQ(blob, memory::keygen::vector_blob((*want)[0])) << text;
    }
  }

  // The user and system texts of the `i`-th request, whichever provider took it.
  std::pair<std::string, std::string> sent(std::size_t i) {
    const auto requests = standin_.requests();
    if (i >= requests.size()) return {};
    const auto body = nlohmann::json::parse(requests[i].body);
    if (body.contains("messages")) {
      std::string system, user;
      for (const auto& m : body["messages"])
        (m["role"] == "system" ? system : user) = m["content"].get<std::string>();
      return {user, system};
    }
    return {body.value("prompt", ""), body.value("system", "")};
  }

  TempDir home_;
  TempDir models_;
  EnvGuard env_;
  LlmStandin standin_;
  config::memory_config::MemoryConfig config_;
};

}  // namespace orv::testing
