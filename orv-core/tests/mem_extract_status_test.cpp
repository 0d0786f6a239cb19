// `mem extract-status` through the built orv-core in a temporary project:
// the empty queue, a filled one, the model probe against the loopback
// stand-in, and a core file that cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/extraction_queue.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
namespace queue = db::extraction_queue;
using testing::in_project;
using testing::run_orv;
using testing::RunResult;
using testing::TempDir;

TEST(MemExtractStatus, EmptyQueue) {
  TempDir project;
  RunResult text = run_orv({"mem", "extract-status"}, in_project(project.path()));
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out,
            "extraction queue: 0 pending, 0 extracting, 0 done, 0 failed, 0 skipped — 0 fact(s) "
            "written total\n"
            "\u26a0\ufe0f  no extractor cycle recorded yet — daemon not started, or predates the "
            "heartbeat\n"
            "no failing conversations.\n");
  EXPECT_EQ(text.err, "");

  RunResult json = run_orv({"mem", "extract-status", "--json"}, in_project(project.path()));
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(
      json.out,
      R"({"done":0,"extracting":0,"failed":0,"last_cycle_secs_ago":null,"model_warning":null,)"
      R"("oldest_pending_secs":null,"pending":0,"recent_failures":[],"skipped":0,)"
      R"("total_facts_written":0})"
      "\n");

  // The file the queue made is one the core database opens and migrates.
  RunResult migrated = run_orv({"migrate"}, in_project(project.path()));
  EXPECT_EQ(migrated.code, 0) << migrated.err;
  EXPECT_TRUE(migrated.out.starts_with("\u2705 schema up to date (version 109, ")) << migrated.out;
}

TEST(MemExtractStatus, FilledQueueAndHeartbeat) {
  TempDir project;
  ASSERT_EQ(run_orv({"migrate"}, in_project(project.path())).code, 0);
  const fs::path core = project.path() / "orv-core.db";
  queue::enqueue(core, "gateway", "g1", 1, 4);
  queue::record_done(core, "import", "i1", 1, 9, 5);
  queue::record_failed(core, "history", "h1", 2, 3, "provider said no\nsecond line");
  queue::touch_cycle(core);

  RunResult text = run_orv({"mem", "extract-status"}, in_project(project.path()));
  EXPECT_EQ(text.code, 0) << text.err;
  // Ages are whole seconds since the writes above.
  const std::string counts =
      "extraction queue: 1 pending, 0 extracting, 1 done, 1 failed, 0 skipped — 5 fact(s) written "
      "total\n";
  const auto expected = [&](int cycle, int age) {
    return counts + "last extractor cycle: " + std::to_string(cycle) + "s ago (healthy)\n" +
           "failing conversations (newest first):\n" + "  [history] h1 — 1 attempt(s), last " +
           std::to_string(age) + "s ago: provider said no\n";
  };
  // The failure is stamped before the cycle, so its age may be one second
  // more when a second turns between the two writes.
  bool matched = false;
  for (int cycle = 0; cycle <= 2 && !matched; ++cycle)
    for (int age = cycle; age <= cycle + 1 && !matched; ++age) matched = text.out == expected(cycle, age);
  EXPECT_TRUE(matched) << text.out;
}

TEST(MemExtractStatus, ModelProbeWarningComesLast) {
  TempDir project;
  testing::LlmStandin standin;
  project.write("memory.toml",
                "[extraction]\nprovider = \"anthropic\"\n\n"
                "[extraction.anthropic]\nmodel = \"claude-retired-1\"\n");
  standin.queue(testing::status_reply(404, R"({"error":"not_found_error"})"));
  testing::RunOptions options = in_project(project.path());
  options.env.emplace_back("ANTHROPIC_API_KEY", "sk-test");
  options.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin.base_url());
  RunResult text = run_orv({"mem", "extract-status"}, options);
  EXPECT_EQ(text.code, 0) << text.err;
  const std::string warning =
      "extraction model 'claude-retired-1' not found (retired id or typo) — every direct-API "
      "extraction call will fail. Set [extraction.anthropic] model in memory.toml (current "
      "default: claude-haiku-4-5).";
  EXPECT_TRUE(text.out.ends_with("no failing conversations.\n\u26a0\ufe0f  " + warning + "\n"))
      << text.out;
  ASSERT_EQ(standin.requests().size(), 1u);
  EXPECT_EQ(standin.requests()[0].path, "/v1/models/claude-retired-1");

  standin.queue(testing::status_reply(404, "{}"));
  RunResult json = run_orv({"mem", "extract-status", "--json"}, options);
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find(R"("model_warning":")" + warning + "\""), std::string::npos) << json.out;

  // A memory.toml that does not load: the defaults, and the queue still shown.
  project.write("memory.toml", "[extraction\n");
  RunResult broken = run_orv({"mem", "extract-status"}, in_project(project.path()));
  EXPECT_EQ(broken.code, 0) << broken.err;
  EXPECT_TRUE(broken.out.starts_with("extraction queue: 0 pending")) << broken.out;
  EXPECT_TRUE(broken.out.ends_with("no failing conversations.\n")) << broken.out;
}

TEST(MemExtractStatus, UnopenableCoreFileFailsTheCommand) {
  TempDir project;
  fs::create_directories(project.path() / "orv-core.db");
  RunResult r = run_orv({"mem", "extract-status"}, in_project(project.path()));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
}

}  // namespace
}  // namespace orv
