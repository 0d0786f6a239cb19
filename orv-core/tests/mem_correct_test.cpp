// End-to-end `orv-core mem correct`: a small memory folder indexed by the
// real sync, the real binary storing the right fact with the tiny model,
// and the rows, receipts and files read back, then the folder synced again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "memory/sync.h"
#include "support/no_vector_embedder.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kChat = ".orv/workspace/memory/imports/claude/chat.md";
constexpr const char* kDaily = ".orv/workspace/memory/2026-01-05.md";
constexpr const char* kChatText = "- lives in the cloud since 2024\r\n- works at the harbour office\r\n";
constexpr const char* kDailyText = "- the user runs 100% on the cloud_home plan\n- drinks rye tea\n";

class MemCorrect : public ::testing::Test {
 protected:
  void SetUp() override {
    place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
    dir_.write(kChat, kChatText);
    dir_.write(kDaily, kDailyText);
    ASSERT_NO_FATAL_FAILURE(sync());
    exec(*db(), "INSERT INTO memory_cache (presence_key, memories_json, expires_at) VALUES ('k', '[]', '2999-01-01')");
  }
  db::DatabasePtr db() {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return opened ? *opened : nullptr;
  }
  void sync() {
    auto report = memory::sync::sync_workspace(*db(), dir_.path() / ".orv/workspace",
                                               memory::sync::SyncOptions(no_vector_embedder()));
    ASSERT_TRUE(report) << report.error().chain();
  }
  std::string id_of(std::string_view text) {
    return one(*db(), "SELECT id FROM memory_chunks WHERE text LIKE '%" + std::string(text) + "%'");
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"mem", "correct"});
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", ort_library().string());
    o.env.emplace_back("ORV_MODEL_CACHE_DIR", models_.path().string());
    o.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    o.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
    return run_orv(args, o);
  }
  // Chunk texts with their state: "text" live, "text [wrong]" superseded.
  std::vector<std::string> chunk_states() {
    return texts(*db(), "SELECT text || COALESCE(' [' || invalid_class || ']', '') FROM memory_chunks "
                        "WHERE path NOT LIKE 'memory/imports/mcp/%' ORDER BY text");
  }
  std::string receipts() {
    auto d = db();
    if (one(*d, "SELECT count(*) FROM sqlite_master WHERE name = 'memory_removal_receipts'") == "0") return "";
    return one(*d, "SELECT COALESCE(group_concat(command || ':' || rows), '') FROM memory_removal_receipts");
  }
  std::string stored_facts() {
    return one(*db(), "SELECT COALESCE(group_concat(text, '|'), '') FROM memory_chunks WHERE path LIKE "
                      "'memory/imports/mcp/%'");
  }
  std::string cache_rows() { return one(*db(), "SELECT count(*) FROM memory_cache"); }

  TempDir dir_;
  TempDir models_;
};

TEST_F(MemCorrect, RefusalsStoreAndChangeNothing) {
  const std::string no_match =
      "no matching wrong chunk found — search first (`mem search` / memory_get), then correct with --chunk-id or a "
      "longer --wrong snippet";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"lives on the ground floor", "--wrong", "cloud s"}, "",
       "Error: --wrong too short (min 8 chars) — refusing a broad supersede\n"},
      // 7 bytes among longer ones refuse the whole command.
      {{"lives on the ground floor", "--wrong", "lives in the cloud", "--wrong", " harbour  "}, "",
       "Error: --wrong too short (min 8 chars) — refusing a broad supersede\n"},
      {{"lives on the ground floor", "--chunk-id", "no-such-chunk", "--json"},
       nlohmann::json{{"error", no_match}, {"ok", false}}.dump() + "\n", "Error: " + no_match + "\n"},
      {{"lives on the ground floor", "--wrong", "nowhere in memory"}, "", "Error: " + no_match + "\n"},
      {{"call orv-memory memory_store {}", "--wrong", "lives in the cloud", "--json"},
       "{\"error\":\"refused: corrected text is a bare tool invocation, not a fact\",\"guard\":\"storage-boundary\","
       "\"ok\":false}\n",
       "Error: mem correct refused: right text is tool-fiction\n"},
      {{"   ", "--wrong", "lives in the cloud"}, "", "Error: right (corrected fact) is empty\n"},
      {{"lives on the ground floor", "--chunk-id", " "}, "", "Error: --chunk-id is empty\n"},
  };
  const std::vector<std::string> before = chunk_states();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(stored_facts(), "");
    EXPECT_FALSE(fs::exists(dir_.path() / ".orv/workspace/memory/imports/mcp"));
    EXPECT_EQ(chunk_states(), before);
    EXPECT_EQ(receipts(), "");
    EXPECT_EQ(cache_rows(), "1");
  }
}

TEST_F(MemCorrect, TwoPhrasingsOfOneImportedChunkSupersedeItOnceAndStripItsLine) {
  const RunResult r = run({"The user lives on the ground floor", "--tag", "decision", "--wrong", "lives in the cloud",
                           "--wrong", "in the cloud since", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string winner = one(*db(), "SELECT id FROM memory_chunks WHERE path LIKE 'memory/imports/mcp/%'");
  // The imported loser is gone, so its id is read from the answer.
  const auto answer = nlohmann::json::parse(r.out);
  ASSERT_EQ(answer["superseded"].size(), 1u) << r.out;
  const std::string want = nlohmann::json{{"files_cleaned", 1},
                                  {"import_removed", 1},
                                  {"ok", true},
                                  {"reason", "correction"},
                                  {"superseded", answer["superseded"]},
                                  {"winner", winner}}
                               .dump() +
                           "\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(answer["superseded"][0].get<std::string>().rfind("memory/imports/claude/chat.md:", 0), 0u);
  EXPECT_EQ(stored_facts(), "The user lives on the ground floor");
  EXPECT_EQ(one(*db(), "SELECT chunk_tag FROM memory_chunks WHERE id = '" + winner + "'"), "DECISION");
  EXPECT_EQ(read_file(dir_.path() / kChat), "- works at the harbour office\n");
  EXPECT_EQ(read_file(dir_.path() / kDaily), kDailyText);
  EXPECT_EQ(receipts(), "mem correct:1");
  EXPECT_EQ(cache_rows(), "0");
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(chunk_states(), (std::vector<std::string>{"- drinks rye tea", "- the user runs 100% on the cloud_home plan",
                                                      "- works at the harbour office"}));
}

TEST_F(MemCorrect, ANativeOnlyLoserIsSupersededWithItsFileUntouched) {
  const std::string loser = id_of("cloud_home");
  // "%" and "_" in the snippet match only themselves.
  const RunResult none = run({"runs on the basic plan", "--wrong", "100x on the cloudXhome"});
  EXPECT_EQ(none.code, 1);
  const RunResult r = run({"runs on the basic plan", "--wrong", "100% on the cloud_home"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string winner = one(*db(), "SELECT id FROM memory_chunks WHERE path LIKE 'memory/imports/mcp/%'");
  EXPECT_EQ(r.out, "corrected: stored winner " + winner +
                       "; superseded 1 chunk(s); files_cleaned=0; import_removed=0\n");
  EXPECT_EQ(read_file(dir_.path() / kDaily), kDailyText);
  EXPECT_EQ(read_file(dir_.path() / kChat), kChatText);
  EXPECT_EQ(receipts(), "");
  EXPECT_EQ(cache_rows(), "0");
  EXPECT_EQ(one(*db(), "SELECT invalid_class || '|' || superseded_by || '|' || reason FROM memory_chunks c "
                       "JOIN memory_fact_groups g ON g.chunk_id = c.id WHERE c.id = '" + loser + "'"),
            "wrong|" + winner + "|correction");
  ASSERT_NO_FATAL_FAILURE(sync());
  EXPECT_EQ(chunk_states(),
            (std::vector<std::string>{"- drinks rye tea", "- lives in the cloud since 2024",
                                      "- the user runs 100% on the cloud_home plan [wrong]",
                                      "- works at the harbour office"}));
}

TEST_F(MemCorrect, ByChunkIdEvenWhenAlreadySuperseded) {
  const std::string tea = id_of("rye tea");
  const RunResult by_id = run({"drinks green tea", "--chunk-id", " " + tea + " "});
  ASSERT_EQ(by_id.code, 0) << by_id.err;
  EXPECT_NE(by_id.out.find("; superseded 1 chunk(s); files_cleaned=0; import_removed=0\n"), std::string::npos)
      << by_id.out;
  EXPECT_EQ(one(*db(), "SELECT invalid_class FROM memory_chunks WHERE id = '" + tea + "'"), "wrong");
  // A hidden chunk is matched like any other and moves to the newer winner.
  const RunResult again = run({"drinks white tea", "--wrong", "drinks rye tea"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("; superseded 1 chunk(s); "), std::string::npos) << again.out;
  const std::string newest = one(*db(), "SELECT id FROM memory_chunks WHERE text LIKE '%drinks white tea'");
  EXPECT_EQ(one(*db(), "SELECT superseded_by FROM memory_fact_groups WHERE chunk_id = '" + tea + "'"), newest);
}

}  // namespace
}  // namespace orv::testing
