// The daemon's periodic flush on the real binary: `daemon start` in a
// temporary project whose memory.toml sets a flush interval of 0 s, with a
// prompt buffer that holds a prompt and a Claude Code transcript of the
// project under the temporary home folder, memory extraction pointed at the
// loopback LLM stand-in. The task's first look flushes the transcript.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/daemon_harness.h"
#include "support/llm_standin.h"
#include "support/temp_dir.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

TEST(DaemonFlushTask, FlushesTheProjectsClaudeCodeTranscriptOnItsFirstLook) {
  TempDir dir;
  dir.write(".orv/workspace/memory.toml", "[daemon]\nflush_interval_secs = 0\n");
  dir.write(".orv/workspace/.prompt_buffer",
            json{{"content", "the buffered prompt"}, {"role", "user"}}.dump() + "\n");
  std::string folder = dir.path().string();
  for (char& c : folder)
    if (c == '/' || c == '.' || c == '_') c = '-';
  dir.write(fs::path(".claude/projects") / folder / "s.jsonl",
            json{{"type", "user"},
                 {"message", {{"role", "user"}, {"content", "we ship the release on Fridays"}}}}
                    .dump() +
                "\n");
  testing::LlmStandin standin;
  standin.queue(testing::anthropic_text("- [DECISION] ship releases on Fridays"));

  testing::DaemonProcess daemon(dir.path(), {"daemon", "start"},
                                {{"DEBUG", ""},
                                 {"ORT_DYLIB_PATH", std::nullopt},
                                 {"ORV_RECONCILE_ENABLED", "0"},
                                 {"ORV_MEMORY_EXTRACTION_PROVIDER", "anthropic"},
                                 {"ORV_ANTHROPIC_BASE_URL", standin.base_url()},
                                 {"ANTHROPIC_API_KEY", "sk-ant-test-0123456789"}});
  ASSERT_TRUE(daemon.started());
  ASSERT_TRUE(daemon.wait_stderr("[qo daemon] Claude flush complete\n")) << daemon.stderr_text();
  const std::string err = daemon.stderr_text();
  EXPECT_NE(err.find("[qo daemon] running (flush every 0s"), std::string::npos) << err;
  EXPECT_NE(err.find("[qo daemon] buffer has content, flushing...\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[qo daemon] flushing from Claude Code transcript: " +
                     (dir.path() / ".claude/projects" / folder / "s.jsonl").string() + "\n"),
            std::string::npos)
      << err;

  ASSERT_EQ(standin.requests().size(), 1u) << err;
  const std::string sent = standin.requests()[0].body;
  EXPECT_NE(sent.find("we ship the release on Fridays"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("the buffered prompt"), std::string::npos) << sent;
  // Today's log, whatever the date: the only file of the memory folder.
  std::string log;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir.path() / ".orv/workspace/memory", ec))
    if (entry.path().extension() == ".md") log += read_file(entry.path());
  EXPECT_NE(log.find("[DECISION] ship releases on Fridays"), std::string::npos) << log << err;
}

}  // namespace
}  // namespace orv
