// The maintenance commands on the real binary in fresh projects: the retired
// compaction's refusal, `mem config` on defaults, the janitor made live by
// --force-live, and `mem test-extract` against the loopback LLM stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/database.h"
#include "memory_janitor/state.h"
#include "support/llm_standin.h"
#include "support/orv_binary.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

RunOptions project_options(const TempDir& dir) {
  RunOptions o = in_project(dir.path());
  o.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
  return o;
}

TEST(MemMaintenance, CompactWithoutTheSwitchRefusesBeforeMemoryDbOpens) {
  TempDir dir;
  const RunResult r = run_orv({"mem", "compact"}, project_options(dir));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: `mem compact` is retired. MEMORY.md is rendered from memory.db since "
                                "2026-08-16 (PLAN-DYNAMIC-MEMORY-MD)"))
      << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "memory.db"));
}

TEST(MemMaintenance, ConfigOnDefaultsNamesTheWorkspaceAndMemoryDb) {
  TempDir dir;
  const RunResult r = run_orv({"mem", "config"}, project_options(dir));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string root = dir.path().string();
  EXPECT_TRUE(r.out.starts_with("config_path: (none \u2014 using defaults)\nextraction_provider: auto\n"
                                "workspace_root: "))
      << r.out;
  EXPECT_NE(r.out.find("\nmemory_db: " + root + "/memory.db\n"), std::string::npos) << r.out;
  // pgrep is installed here, so the count line is there: this very run at least.
  const auto count = r.out.find("\nactive_processes: ");
  ASSERT_NE(count, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(count + 19, 2), "0\n") << r.out;
  EXPECT_TRUE(r.out.ends_with("\n"));

  dir.write("memory.toml", "[extraction]\nprovider = \"ollama\"\n");
  const RunResult with = run_orv({"mem", "config"}, project_options(dir));
  ASSERT_EQ(with.code, 0) << with.err;
  EXPECT_TRUE(with.out.starts_with("config_path: " + root + "/memory.toml\nextraction_provider: ollama\n"))
      << with.out;
}

class MemJanitor : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(db) << db.error().chain();
  }
  RunResult janitor(bool force) {
    std::vector<std::string> args = {"mem", "janitor"};
    if (force) args.push_back("--force-live");
    return run_orv(args, project_options(dir_));
  }
  unsigned dry_runs() const { return memory::janitor::read_state(dir_.path()).dry_run_count; }
  TempDir dir_;
};

TEST_F(MemJanitor, ForceLiveBumpsTheCountToThreeOnceAndRunsLive) {
  ASSERT_FALSE(fs::exists(dir_.path() / ".orv"));
  const RunResult first = janitor(true);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.err.starts_with("[mem janitor] --force-live: bumping dry_run_count from 0 to 3\n")) << first.err;
  EXPECT_TRUE(first.out.starts_with("mode=live dur=")) << first.out;
  EXPECT_NE(first.out.find("ms total_chunks=0 removed=0 dates_fixed=0 archived_at_cap=0\n"), std::string::npos)
      << first.out;
  EXPECT_NE(first.err.find("[mem janitor] " + first.out), std::string::npos) << first.err;
  EXPECT_EQ(fs::status(dir_.path() / ".orv").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(dry_runs(), 3u);

  const RunResult second = janitor(true);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err.find("bumping"), std::string::npos) << second.err;
  EXPECT_TRUE(second.out.starts_with("mode=live ")) << second.out;
  EXPECT_EQ(dry_runs(), 3u);
}

TEST_F(MemJanitor, WithoutTheFlagAFreshProjectRunsDry) {
  const RunResult r = janitor(false);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("bumping"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.starts_with("mode=dry-run dur=")) << r.out;
}

class MemTestExtract : public ::testing::Test {
 protected:
  RunResult extract(const std::string& input) {
    RunOptions o = project_options(dir_);
    o.env.emplace_back("ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic");
    o.env.emplace_back("ORV_ANTHROPIC_BASE_URL", standin_.base_url());
    o.env.emplace_back("ANTHROPIC_API_KEY", "sk-ant-test-0123456789");
    o.input = input;
    return run_orv({"mem", "test-extract"}, o);
  }
  TempDir dir_;
  LlmStandin standin_;
};

TEST_F(MemTestExtract, PrintsTheBulletsOfTheTranscriptAndStoresNothing) {
  standin_.queue(anthropic_text("- [DECISION] the queue lives in SQLite\n- [PREF] answers stay short\n"));
  const std::string transcript =
      "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"we keep the queue in SQLite\"}}\n"
      "not json\n"
      "{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\","
      "\"text\":\"noted, and short answers\"}]}}\n";
  const RunResult r = extract(transcript);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "extraction_provider: anthropic\nmessages_from_stdin: 2\n");
  EXPECT_EQ(r.out, "bullets: 2\n- [DECISION] the queue lives in SQLite\n- [PREF] answers stay short\n");
  const auto sent = standin_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("we keep the queue in SQLite"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / "memory.db"));
}

TEST_F(MemTestExtract, NothingOnStandardInputStillAsksTheExtractor) {
  dir_.write("memory.toml", "");
  standin_.queue(anthropic_text("NONE"));
  const RunResult r = extract("");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "config_path: " + (dir_.path() / "memory.toml").string() +
                       "\nextraction_provider: anthropic\nmessages_from_stdin: 0\n");
  EXPECT_EQ(r.out, "bullets: 0\n");
  EXPECT_EQ(standin_.requests().size(), 1u);
}

TEST_F(MemTestExtract, AFailedExtractionSaysSoAndExitsOne) {
  standin_.queue(status_reply(400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})"));
  const RunResult r = extract("");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("messages_from_stdin: 0\nextract error: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orv::testing
