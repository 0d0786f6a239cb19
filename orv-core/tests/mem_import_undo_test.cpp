// End-to-end `orv-core mem import-undo` and `mem extract-import`: the real
// binary in a temporary project, imports made with `mem import` (or job
// rows and gateway rows seeded as the importer leaves them), extraction
// through the loopback LLM stand-in, and what is left afterwards read back
// from memory.db, the workspace and gateway.db.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/gateway_fixture.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"
#include "support/zip_fixture.h"

namespace orv::testing {
namespace {
namespace fs = std::filesystem;

class MemImportUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    place_catalog_model(models_.path(), embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  }
  RunResult run(std::vector<std::string> args, std::string input = {}) {
    args.insert(args.begin(), "mem");
    RunOptions o = in_project(dir_.path());
    o.env.emplace_back("ORT_DYLIB_PATH", ort_library().string());
    o.env.emplace_back("ORV_MODEL_CACHE_DIR", models_.path().string());
    o.env.emplace_back("ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");  // nothing may be fetched
    o.env.emplace_back("ORV_MEMORY_EMBED_MODEL", "minilm");
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    o.input = std::move(input);
    return run_orv(args, o);
  }
  fs::path gateway() const { return gateway_db_under(dir_.path()); }
  fs::path imports(const std::string& rel) const { return dir_.path() / ".orv/workspace/memory/imports" / rel; }
  db::DatabasePtr db() {
    auto opened = db::Database::new_memory((dir_.path() / "memory.db").string());
    EXPECT_TRUE(opened) << opened.error().chain();
    return opened ? *opened : nullptr;
  }
  std::string chunks_under(const std::string& source) {
    return one(*db(), "SELECT count(*) FROM memory_chunks WHERE path LIKE 'memory/imports/" + source + "/%'");
  }
  std::string job_status(const std::string& id) {
    return one(*db(), "SELECT status FROM import_jobs WHERE id = '" + id + "'");
  }
  // A job row as the importer leaves a conversation import.
  void seed_job(const std::string& id, const std::string& source) {
    exec(*db(), "INSERT INTO import_jobs (id, source, origin_path, status, conv_count, msg_count, extract_watermark, "
                "created_at) VALUES ('" + id + "', '" + source + "', '/x', 'extracting', 1, 1, 0, '2024-01-01')");
  }
  void seed_messages(const std::string& conversation, int count, const std::string& prefix = "turn ") {
    gateway_exec(gateway(), "INSERT OR IGNORE INTO gateway_conversations (id, source) VALUES ('" + conversation +
                                "', 'import')");
    auto conn = open_gateway(gateway());
    ASSERT_TRUE(conn.execute_batch("BEGIN"));
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(conn.execute("INSERT INTO gateway_messages (conversation_id, role, content) VALUES (?1, ?2, ?3)",
                               conversation, i % 2 ? "assistant" : "user", prefix + std::to_string(i)));
    ASSERT_TRUE(conn.execute_batch("COMMIT"));
  }
  std::string job_of(const std::string& out) {
    std::smatch m;
    static const std::regex job(R"(\[job ([a-z]+-[0-9a-f]{8})\])");
    EXPECT_TRUE(std::regex_search(out, m, job)) << out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  TempDir dir_;
  TempDir models_;
  LlmStandin standin_;
};

TEST_F(MemImportUndo, AClaudeImportExtractedThenUndoneLeavesNothingOfTheSource) {
  create_gateway_db(gateway());
  gateway_exec(gateway(), "INSERT INTO gateway_conversations (id, source) VALUES ('conv-own', 'console')");
  const fs::path zip = dir_.path() / "claude-export.zip";
  write_zip(zip, {{"conversations.json", R"([{"uuid": "c-1", "name": "Trip", "chat_messages": [
                    {"sender": "human", "text": "we fly to Lisbon on monday"},
                    {"sender": "assistant", "text": "noted"}]}])"}});
  const RunResult imported = run({"import", "claude", zip.string(), "--extract", "skip"});
  ASSERT_EQ(imported.code, 0) << imported.err;
  const std::string id = job_of(imported.out);
  const RunResult other = run({"import", "chatgpt", "--stdin-json", "--extract", "skip"},
                              R"({"conversation_id": "g1", "title": "Tea", "current_node": "b", "mapping": {
      "root": {"message": null, "parent": null, "children": ["a"]},
      "a": {"message": {"author": {"role": "user"}, "content": {"parts": ["I drink green tea"]}},
            "parent": "root", "children": ["b"]},
      "b": {"message": {"author": {"role": "assistant"}, "content": {"parts": ["noted"]}},
            "parent": "a", "children": []}}})");
  ASSERT_EQ(other.code, 0) << other.err;

  standin_.queue(anthropic_text("- [FACT] the team flies to Lisbon on monday"));
  const RunResult extracted = run({"extract-import", "--job", id});
  ASSERT_EQ(extracted.code, 0) << extracted.err;
  EXPECT_EQ(extracted.out,
            "extract-import [" + id + "]: 1 bullet(s) written → memory/imports/claude/extracted-*.md\n");
  EXPECT_EQ(standin_.requests().size(), 1u);
  EXPECT_NE(standin_.requests()[0].body.find("we fly to Lisbon on monday"), std::string::npos);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(imports("claude")))
    if (e.path().filename().string().starts_with("extracted-")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(extracted-[0-9]{4}-[0-9]{2}\.md)")));
  const std::string text = read_file(files[0]);
  EXPECT_TRUE(text.starts_with("## Imported memory (claude)\n\n- scope:import:claude | ")) << text;
  EXPECT_NE(text.find("the team flies to Lisbon on monday\n"), std::string::npos) << text;
  EXPECT_EQ(job_status(id), "done");
  EXPECT_NE(one(*db(), "SELECT count(*) FROM memory_chunks WHERE text LIKE '%flies to Lisbon%' AND scope = "
                       "'import:claude'"),
            "0");

  // Nothing is left to extract: a rerun writes nothing and asks no one.
  const RunResult again = run({"extract-import", "--job", id});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "extract-import [" + id + "]: 0 bullet(s) written → memory/imports/claude/extracted-*.md\n");
  EXPECT_EQ(standin_.requests().size(), 1u);

  const std::string chunks = chunks_under("claude");
  ASSERT_NE(chunks, "0");
  const std::size_t files_on_disk = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(imports("claude"))) n += !e.is_directory();
    return n;
  }();
  const RunResult undone = run({"import-undo", id});
  ASSERT_EQ(undone.code, 0) << undone.err;
  EXPECT_EQ(undone.out, "import undo [" + id + "]: removed " + chunks + " chunk(s), " +
                            std::to_string(files_on_disk) +
                            " file(s), 1 gateway conversation(s) from source 'claude' (coarse — all claude imports)\n");
  EXPECT_EQ(chunks_under("claude"), "0");
  EXPECT_EQ(one(*db(), "SELECT count(*) FROM memory_embeddings WHERE chunk_id NOT IN (SELECT id FROM memory_chunks)"),
            "0");
  EXPECT_EQ(one(*db(), "SELECT count(*) FROM memory_files WHERE path LIKE 'memory/imports/claude/%'"), "0");
  EXPECT_EQ(one(*db(), "SELECT rows FROM memory_removal_receipts WHERE command = 'import undo'"), chunks);
  EXPECT_FALSE(fs::exists(imports("claude")));
  EXPECT_EQ(job_status(id), "undone");
  std::vector<std::string> left;
  for (const auto& c : gateway_conversations(gateway())) left.push_back(c.id);
  EXPECT_EQ(left, (std::vector<std::string>{"conv-own", "import:chatgpt:g1"}));
  for (const auto& m : gateway_messages(gateway())) EXPECT_FALSE(m.conversation_id.starts_with("import:claude:"));
}

TEST_F(MemImportUndo, UndoingOneObsidianJobRemovesTheMemoryOfBothWithoutAGatewayPart) {
  TempDir first, second;
  first.write("tea.md", "# Tea\n\nAda drinks green tea every morning.\n");
  second.write("bees.md", "# Bees\n\nAda keeps bees on the roof.\n");
  const RunResult a = run({"import", "obsidian", first.path().string()});
  ASSERT_EQ(a.code, 0) << a.err;
  const RunResult b = run({"import", "obsidian", second.path().string()});
  ASSERT_EQ(b.code, 0) << b.err;
  const std::string id = job_of(a.out);
  const std::string chunks = chunks_under("obsidian");
  ASSERT_NE(chunks, "0");

  const RunResult undone = run({"import-undo", id});
  ASSERT_EQ(undone.code, 0) << undone.err;
  EXPECT_EQ(undone.out, "import undo [" + id + "]: removed " + chunks +
                            " chunk(s), 2 file(s) from source 'obsidian' (coarse — all obsidian imports)\n");
  EXPECT_EQ(chunks_under("obsidian"), "0");
  EXPECT_FALSE(fs::exists(imports("obsidian")));
  EXPECT_EQ(job_status(id), "undone");
  EXPECT_EQ(job_status(job_of(b.out)), "done");  // its data went all the same
  EXPECT_FALSE(fs::exists(gateway()));
}

TEST_F(MemImportUndo, AFolderDeletedByHandCountsNoFilesAndTheChunksStillGo) {
  TempDir vault;
  vault.write("tea.md", "# Tea\n\nAda drinks green tea every morning.\n");
  const RunResult a = run({"import", "obsidian", vault.path().string()});
  ASSERT_EQ(a.code, 0) << a.err;
  const std::string chunks = chunks_under("obsidian");
  ASSERT_NE(chunks, "0");
  fs::remove_all(imports("obsidian"));
  const RunResult undone = run({"import-undo", job_of(a.out)});
  ASSERT_EQ(undone.code, 0) << undone.err;
  EXPECT_NE(undone.out.find("removed " + chunks + " chunk(s), 0 file(s) from source 'obsidian'"), std::string::npos)
      << undone.out;
  EXPECT_EQ(chunks_under("obsidian"), "0");
}

TEST_F(MemImportUndo, AConversationJobWithoutAGatewayCountsZeroConversationsAndCreatesNone) {
  seed_job("claude-0000abcd", "claude");
  const RunResult undone = run({"import-undo", "claude-0000abcd"});
  ASSERT_EQ(undone.code, 0) << undone.err;
  EXPECT_EQ(undone.out,
            "import undo [claude-0000abcd]: removed 0 chunk(s), 0 file(s), 0 gateway conversation(s) from source "
            "'claude' (coarse — all claude imports)\n");
  EXPECT_FALSE(fs::exists(gateway()));
  EXPECT_FALSE(fs::exists(gateway().parent_path()));
  EXPECT_EQ(job_status("claude-0000abcd"), "undone");
}

TEST_F(MemImportUndo, UnknownJobsAndSourcesAreRefusedWithNothingChanged) {
  create_gateway_db(gateway());
  seed_messages("import:claude:c1", 2);
  seed_job("claude-0000abcd", "claude");
  seed_job("odd-00000000", "nosuchsource");
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"import-undo", "nope"}, "Error: no import job 'nope' found (or its source is unknown)\n"},
      {{"import-undo", "odd-00000000"}, "Error: no import job 'odd-00000000' found (or its source is unknown)\n"},
      {{"extract-import", "--job", "nope"}, "Error: no import job 'nope' found\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(standin_.requests().empty());
  EXPECT_EQ(gateway_messages(gateway()).size(), 2u);
  EXPECT_EQ(job_status("claude-0000abcd"), "extracting");
  EXPECT_EQ(job_status("odd-00000000"), "extracting");
}

TEST_F(MemImportUndo, ExtractionGoesInBatchesOfTwoHundredFromTheJobsWatermark) {
  create_gateway_db(gateway());
  seed_messages("import:claude:long", 200);
  seed_messages("import:chatgpt:other", 1, "foreign ");  // id 201: another source's
  seed_messages("import:claude:long", 1, "last ");  // id 202
  seed_job("claude-0000abcd", "claude");
  StandinReply reply = anthropic_text("- [FACT] the long chat was about turns");
  reply.sticky = true;
  standin_.queue(reply);

  const RunResult first = run({"extract-import", "--job", "claude-0000abcd", "--batches", "1"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(standin_.requests().size(), 1u);
  const std::string body = standin_.requests()[0].body;
  EXPECT_NE(body.find("turn 199"), std::string::npos);
  EXPECT_NE(body.find("turn 0"), std::string::npos);
  EXPECT_EQ(body.find("last 0"), std::string::npos);
  EXPECT_EQ(one(*db(), "SELECT extract_watermark FROM import_jobs WHERE id = 'claude-0000abcd'"), "200");
  EXPECT_EQ(job_status("claude-0000abcd"), "extracting");  // a full batch: more may follow

  const RunResult second = run({"extract-import", "--job", "claude-0000abcd"});
  ASSERT_EQ(second.code, 0) << second.err;
  ASSERT_EQ(standin_.requests().size(), 2u);
  const std::string rest = standin_.requests()[1].body;
  EXPECT_NE(rest.find("last 0"), std::string::npos);
  EXPECT_EQ(rest.find("turn "), std::string::npos);
  EXPECT_EQ(rest.find("foreign 0"), std::string::npos);
  EXPECT_EQ(one(*db(), "SELECT extract_watermark FROM import_jobs WHERE id = 'claude-0000abcd'"), "202");
  EXPECT_EQ(job_status("claude-0000abcd"), "done");
  // The same bullet twice is written once.
  EXPECT_EQ(second.out,
            "extract-import [claude-0000abcd]: 0 bullet(s) written → memory/imports/claude/extracted-*.md\n");
}

}  // namespace
}  // namespace orv::testing
