// The daemon's "library_match" command on the real binary: a memory.db with
// two routing cards (vectors placed against the tiny embedding model's
// vector of the question) filled before the daemon starts, asked over the
// socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "support/daemon_harness.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/vector_blob.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::DaemonProcess;
using testing::TempDir;

TEST(DaemonLibraryMatch, AnswersTheCardMatchesOfTheQuery) {
  TempDir root;
  TempDir models;
  testing::place_catalog_model(models.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  {
    auto db = db::Database::new_memory((root.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(**db));
    testing::ScopedEnv lib("ORT_DYLIB_PATH", testing::ort_library().c_str());
    testing::ScopedEnv cache("ORV_MODEL_CACHE_DIR", models.path().c_str());
    testing::ScopedEnv hub("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    testing::ScopedEnv model("ORV_MEMORY_EMBED_MODEL", "minilm");
    testing::ScopedEnv project("ORV_PROJECT_PATH", root.path().c_str());
    auto q = memory::embeddings::embed_query("the cat sat");
    ASSERT_TRUE(q) << q.error().chain();
    memory::embeddings::unload_default_model();
    for (const auto& [name, cos] : {std::pair{"lease.md", 0.6}, std::pair{"menu.md", 0.3}}) {
      const std::string key = std::string("scan:/docs/") + name;
      testing::exec(**db, "INSERT INTO memory_sources (source_key, kind, display_name, chunk_count) "
                          "VALUES ('" + key + "', 'md', '" + name + "', 4)");
      testing::exec(**db, "INSERT INTO memory_chunks (id, path, start_line, end_line, text, hash, "
                          "model, scope) VALUES ('card:" + key + "', '" + key + "', 0, 0, 'Card of " +
                              name + "', 'h', 'all-MiniLM-L6-v2', 'doc:card')");
      testing::exec(**db, "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('card:" +
                              key + "', " + testing::hex_blob(testing::at_cosine(*q, cos)) +
                              ", 'all-MiniLM-L6-v2')");
    }
  }
  // Below the rerank gate nothing is reranked, and nothing passes the
  // floor: the cards come back as weak hits.
  DaemonProcess daemon(root.path(), {"daemon", "start"},
                       {{"ORT_DYLIB_PATH", testing::ort_library().string()},
                        {"ORV_MODEL_CACHE_DIR", models.path().string()},
                        {"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"},
                        {"ORV_MEMORY_EMBED_MODEL", "minilm"},
                        {"ORV_MEMORY_RERANKER", "1"},
                        {"ORV_TOPIC_SKIP_RERANK", "1"},
                        {"ORV_MEMORY_VECTOR_CACHE", "0"}});
  const fs::path socket = root.path() / ".orv/daemon.sock";
  ASSERT_TRUE(daemon.wait_answering(socket)) << daemon.stderr_text();
  auto ask = [&](const json& payload) {
    auto r = testing::exchange_raw(socket, json{{"cmd", "library_match"}, {"payload", payload}}.dump() + "\n", 15s);
    if (!r || r->empty()) return json("<no reply>");
    return json::parse(*r, nullptr, false);
  };

  json reply = ask({{"query", "  the cat sat "}, {"top_k", 5}});
  ASSERT_EQ(reply["ok"], true) << reply.dump() << daemon.stderr_text();
  const json& matches = reply["data"]["matches"];
  ASSERT_EQ(matches.size(), 2u) << reply.dump();
  EXPECT_EQ(matches[0]["display_name"], "lease.md");
  EXPECT_EQ(matches[0]["via"], "weak");
  EXPECT_EQ(matches[0]["kind"], "md");
  EXPECT_EQ(matches[0]["chunk_count"], 4);
  EXPECT_EQ(matches[0]["card"], "Card of lease.md");
  EXPECT_NEAR(matches[0]["score"].get<double>(), 0.6, 1e-4);
  EXPECT_NEAR(matches[0]["cosine"].get<double>(), 0.6, 1e-4);
  EXPECT_FALSE(matches[0].contains("evidence"));
  EXPECT_EQ(matches[1]["display_name"], "menu.md");

  reply = ask({{"query", "the cat sat"}, {"top_k", 0}});  // 0 asks for one
  ASSERT_EQ(reply["data"]["matches"].size(), 1u) << reply.dump();
  EXPECT_EQ(ask({{"query", "   "}}), json::parse(R"({"data":{"matches":[]},"ok":true})"));
}

}  // namespace
}  // namespace orv
