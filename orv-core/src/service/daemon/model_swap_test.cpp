// The model swap body on real memory.db and orv-core.db files, with the
// tiny models run by the real ONNX Runtime library.
#include "daemon/model_swap.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "memory/keygen.h"
#include "memory/vector_cache.h"
#include "sqlite/sqlite.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "util/env.h"

namespace orv::daemon {
namespace {

namespace fs = std::filesystem;
namespace emb = memory::embeddings;
using nlohmann::json;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Gives each test real database files and tiny models in temporary directories. The embedding
// state, the target slot and the busy flag belong to the process and outlive a test, so they are
// reset around each one.
class ModelSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    emb::reset_embeddings_for_testing();
    release_swap_model();
    JANITORIAL_BUSY = false;
    // Both catalog entries get the same tiny "bert" model, so the tests tell a moved vector by its
    // stored model name, not by its numbers.
    orv::testing::copy_as_catalog_model(cache_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
    orv::testing::copy_as_catalog_model(cache_.path(), embed_runner::CatalogModel::BgeSmallQuantized, "bert");
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(opened) << opened.error().message();
    db_ = *opened;
    // seed() also inserts a question key, which needs these tables.
    ASSERT_TRUE(memory::keygen::ensure_key_tables_locked(*db_));
    // orv-core.db gets just the metadata table, which is all that recording the choice writes to.
    auto core =
        sqlite::Connection::open(core_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(core);
    ASSERT_TRUE(core->execute_batch("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT)"));
  }
  void TearDown() override {
    // Runs before the members are destroyed, so models loaded from cache_ are dropped while its
    // directory still exists.
    release_swap_model();
    emb::reset_embeddings_for_testing();
  }

  fs::path core_path() const { return dir_.path() / "orv-core.db"; }
  // `n` chunks with a vector of `model`, and one question key on the first.
  void seed(int n, std::string_view model) {
    // One transaction for all rows, so seeding 600 chunks does not commit 1,200 inserts one by
    // one.
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) {
      sql += fmt::format(
          "INSERT INTO memory_chunks (id, path, text, hash, model) VALUES ('c{0}', 'memory/a.md', "
          "'note {0}', 'h', "
          "'{1}');INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES ('c{0}', "
          "X'0000803F', '{1}');",
          i, model);
    }
    sql += fmt::format(
        "INSERT INTO memory_chunk_keys (id, chunk_id, kind, text, embedding, model) VALUES "
        "('c0#q0', 'c0', 'question', 'which note?', X'0000803F', '{}');COMMIT;",
        model);
    testing::exec(*db_, sql);
  }
  std::string stored(const std::string& sql) { return testing::one(*db_, sql); }
  // Opens the file anew on each call, so it sees what was committed there. A missing row and a
  // file that cannot be opened both give nullopt.
  std::optional<std::string> recorded_choice() {
    auto core = sqlite::Connection::open(core_path().string(), SQLITE_OPEN_READONLY);
    if (!core) return std::nullopt;
    auto v =
        core->query_optional_text("SELECT value FROM metadata WHERE key = 'memory_embed_model'");
    return v ? *v : std::nullopt;
  }
  // With the default seams the real probe runs on the tiny model.
  json swap(std::string target, std::uint64_t max_batches, const SwapSeams& seams = {}) {
    return mem_swap_start({.root = dir_.path(),
                           .target = std::move(target),
                           .writer = db_,
                           .max_batches = max_batches},
                          seams);
  }

  TempDir dir_;
  TempDir cache_;
  // Declared after dir_, so this handle is released before the directory is removed.
  std::shared_ptr<db::Database> db_;
  // Reads cache_.path(), so it must stay declared after cache_; members are initialized in
  // declaration order.
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv lib_{"ORT_DYLIB_PATH", orv::testing::ort_library().c_str()};
  // Each test starts on the base model; a finished swap changes this variable itself.
  ScopedEnv model_env_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
};

// 600 chunks at 256 a batch need three one-batch calls, which leave 344, 88 and 0 chunks.
TEST_F(ModelSwap, PartialDrainsKeepTheQueryModelThenTheLastSliceRecordsTheTarget) {
  seed(600, "all-MiniLM-L6-v2");
  ::testing::internal::CaptureStderr();

  json first = swap("bge-small", 1);
  ASSERT_EQ(first["ok"], true) << first.dump();
  // Compares the whole data object, so an extra or missing field fails too. The single question
  // key already moves in the first slice.
  EXPECT_EQ(first["data"],
            json::parse(R"({"chunks_migrated":256,"keys_migrated":1,"remaining":344,"done":false,
              "probe_cosine":null,"persisted":false,"target":"bge-small",
              "note":"Partial drain — call mem-swap-start again to resume."})"));
  // Mid-drain the process still queries with the model of the vectors it had.
  EXPECT_EQ(emb::active_embed_model().model_id, "all-MiniLM-L6-v2");
  EXPECT_EQ(env::get("ORV_MEMORY_EMBED_MODEL"), "minilm");
  EXPECT_EQ(recorded_choice(), std::nullopt);
  EXPECT_FALSE(JANITORIAL_BUSY.load());
  {
    // What a search of the query model would compare: only the 344 chunk
    // vectors still of that model, none of the 256 moved ones or the key.
    auto conn = sqlite::Connection::open_read_only((dir_.path() / "memory.db").string());
    ASSERT_TRUE(conn);
    memory::VectorCache cache;
    ASSERT_TRUE(cache.refresh(*conn, 0, emb::active_embed_model().model_id));
    EXPECT_EQ(cache.pooled_vectors(), 344u);
  }

  json last;
  // Starts at 1 for the call above. The cap of 10 makes a swap that never finishes fail the test
  // and not hang it.
  int calls = 1;
  do {
    last = swap("bge-small", 1);
    ++calls;
    ASSERT_EQ(last["ok"], true) << last.dump();
  } while (last["data"]["done"] == false && calls < 10);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(last["data"]["remaining"], 0);
  EXPECT_EQ(last["data"]["done"], true);
  EXPECT_EQ(last["data"]["persisted"], true);
  EXPECT_TRUE(last["data"]["probe_cosine"].is_number());
  EXPECT_GE(last["data"]["probe_cosine"].get<double>(), 0.95);
  EXPECT_EQ(last["data"]["note"],
            "Swap complete + probe passed. Restart daemon/worker so all processes clear the "
            "readiness OnceLock.");

  EXPECT_EQ(stored("SELECT count(*) FROM memory_embeddings WHERE model <> 'bge-small-en-v1.5-q'"),
            "0");
  EXPECT_EQ(stored("SELECT model FROM memory_chunk_keys WHERE id = 'c0#q0'"),
            "bge-small-en-v1.5-q");
  EXPECT_EQ(recorded_choice(), "bge-small");
  EXPECT_EQ(env::get("ORV_MEMORY_EMBED_MODEL"), "bge-small");
  EXPECT_EQ(emb::active_embed_model().model_id, "bge-small-en-v1.5-q");

  // Nothing left: the probe runs at once and nothing moves.
  json again = swap("bge-small", 1);
  EXPECT_EQ(again["data"]["done"], true);
  EXPECT_EQ(again["data"]["chunks_migrated"], 0);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(ModelSwap, BackToMiniLmLeavesTheChoiceToTheRecordedRow) {
  // Overrides the fixture's "minilm", so the process starts on the model the seeded vectors carry.
  ScopedEnv bge("ORV_MEMORY_EMBED_MODEL", "bge-small");
  seed(3, "bge-small-en-v1.5-q");
  ::testing::internal::CaptureStderr();
  json reply = swap("minilm", 50);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["chunks_migrated"], 3);
  EXPECT_EQ(reply["data"]["keys_migrated"], 1);
  EXPECT_EQ(reply["data"]["persisted"], true);
  // The variable is removed, not set to "minilm": with the base model recorded, the row alone
  // decides.
  EXPECT_EQ(env::get("ORV_MEMORY_EMBED_MODEL"), std::nullopt);
  EXPECT_EQ(recorded_choice(), "minilm");
  // DISTINCT leaves a single name only if all three vectors moved; one left behind would add a
  // second name after a comma.
  EXPECT_EQ(stored("SELECT group_concat(DISTINCT model) FROM memory_embeddings"),
            "all-MiniLM-L6-v2");
}

TEST_F(ModelSwap, AnUnwritableCoreDatabaseIsNotReportedAsPersisted) {
  seed(2, "all-MiniLM-L6-v2");
  // A directory in the file's place makes the open fail even for a user whom file permissions
  // would not stop.
  fs::remove(core_path());
  fs::create_directory(core_path());  // nothing can open it as a database
  ::testing::internal::CaptureStderr();
  // The seeded vectors already belong to this target, so nothing has to move, and the failed
  // record leaves the variable at "minilm". Only the second reply is checked.
  json reply = swap("minilm", 50);
  reply = swap("bge-small", 50);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["done"], true);
  EXPECT_EQ(reply["data"]["persisted"], false);
  // Only the start is compared, since the text in the parentheses is the database's own error.
  const std::string note = reply["data"]["note"];
  EXPECT_TRUE(note.starts_with(
      "Swap complete + probe passed, but the model choice was not recorded in orv-core.db ("))
      << note;
  // The environment keeps this daemon on the target it moved the vectors to.
  EXPECT_EQ(env::get("ORV_MEMORY_EMBED_MODEL"), "bge-small");
}

TEST_F(ModelSwap, RefusalsChangeNothing) {
  seed(2, "all-MiniLM-L6-v2");
  // Without DISTINCT this lists one name per vector, so a single moved vector would change the
  // string.
  const std::string vectors = "SELECT group_concat(model) FROM memory_embeddings";
  const std::string before = stored(vectors);

  // Plays another heavy pass that holds the flag.
  JANITORIAL_BUSY = true;
  // nlohmann::json sorts object keys, so "error" comes before "ok" in the dump.
  EXPECT_EQ(swap("bge-small", 50).dump(), R"({"error":"janitorial busy","ok":false})");
  EXPECT_TRUE(JANITORIAL_BUSY.load());  // still the other pass's
  JANITORIAL_BUSY = false;

  {
    ScopedEnv no_lib("ORT_DYLIB_PATH", nullptr);
    EXPECT_EQ(
        swap("bge-small", 50).dump(),
        R"j({"error":"mem reembed --swap-model requires the embedder (ORT_DYLIB_PATH unset)","ok":false})j");
    // This refusal comes after the flag was taken, so it shows that an early return gives the flag
    // back.
    EXPECT_FALSE(JANITORIAL_BUSY.load());
  }
  EXPECT_EQ(env::get("ORV_MEMORY_EMBED_MODEL"), "minilm");
  EXPECT_EQ(recorded_choice(), std::nullopt);
  EXPECT_EQ(stored(vectors), before);
}

TEST_F(ModelSwap, AFailedProbeRecordsNothing) {
  struct Case {
    std::function<Result<double>()> probe;
    std::string error;
    // A null cosine and an absent one look the same here; the loop tells them apart by whether the
    // error text contains "cosine=".
    json probe_cosine;  // absent (null json) when no cosine is reported
  };
  // One case each for a cosine just under the floor, one that is not a number, and a probe that
  // fails outright. 0.9499 has four decimals, so the message's rounding does not lift it to 0.95.
  const Case cases[] = {
      {[] { return 0.9499; },
       "swap drained but verbatim-key probe failed (cosine=0.9499, need ≥ 0.95). Not persisting. "
       "Restart daemon and "
       "re-run upgrade, or check ORT/model cache.",
       0.9499},
      {[] { return std::nan(""); },
       "swap drained but verbatim-key probe failed (cosine=nan, need ≥ 0.95). Not persisting. "
       "Restart daemon and "
       "re-run upgrade, or check ORT/model cache.",
       nullptr},
      {[]() -> Result<double> { return fail(Error("no vector").context("probe")); },
       "swap drained but probe embed failed: probe: no vector. Not persisting.", json()},
  };
  // Seeded once for all cases: the first swap moves both chunks, and the later ones find nothing
  // left and go straight to their probe.
  seed(2, "all-MiniLM-L6-v2");
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    json reply = swap("bge-small", 50, SwapSeams{.probe = c.probe});
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(reply["data"]["done"], false);
    EXPECT_EQ(reply["data"]["remaining"], 0);
    EXPECT_EQ(reply["data"]["target"], "bge-small");
    // The key is absent, not false, because these replies return before it is set.
    EXPECT_FALSE(reply["data"].contains("persisted"));
    if (c.probe_cosine.is_null() && c.error.find("cosine=") == std::string::npos) {
      EXPECT_FALSE(reply["data"].contains("probe_cosine"));
    } else {
      EXPECT_EQ(reply["data"]["probe_cosine"], c.probe_cosine);
    }
  }
  ::testing::internal::GetCapturedStderr();
  // The vectors have moved by now, yet the row, the variable and the query model all stay as they
  // were before the first case.
  EXPECT_EQ(recorded_choice(), std::nullopt);
  EXPECT_EQ(env::get("ORV_MEMORY_EMBED_MODEL"), "minilm");
  EXPECT_EQ(emb::active_embed_model().model_id, "all-MiniLM-L6-v2");
}

}  // namespace
}  // namespace orv::daemon
