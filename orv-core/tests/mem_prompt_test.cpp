// `orv-core mem prompt` as a prompt hook runs it in a temporary project: the
// answer without input, the buffering of a hook prompt, and the system's own
// extraction prompts searched but never buffered.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "support/orv_binary.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

class MemPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / ".orv" / "workspace");
    auto memory = db::Database::new_memory((dir_.path() / "memory.db").string());
    ASSERT_TRUE(memory) << memory.error().chain();
    exec(**memory,
         "INSERT INTO memory_chunks (id, path, text, hash, model, scope) VALUES "
         "('a', 'memory/tea.md', 'Ada drinks genmaicha tea every morning', 'h', 'm', 'project')");
  }
  RunResult run(const std::string& input, bool with_memories = true) {
    RunOptions options = in_project(dir_.path());
    options.env.emplace_back("ORT_DYLIB_PATH", std::nullopt);
    options.env.emplace_back("DEBUG", "1");
    options.input = input;
    std::vector<std::string> args = {"mem", "prompt", "--stdin"};
    if (with_memories) args.push_back("--with-memories");
    return run_orv(args, options);
  }
  fs::path buffer() const { return dir_.path() / ".orv" / "workspace" / ".prompt_buffer"; }
  TempDir dir_;
};

TEST_F(MemPrompt, WithMemoriesAloneAnswersEmpty) {
  RunOptions options = in_project(dir_.path());
  const RunResult r = run_orv({"mem", "prompt", "--with-memories"}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"additional_context\":\"\"}");
}

TEST_F(MemPrompt, AnExtractionPromptIsSearchedButNotBuffered) {
  const RunResult r = run(R"({"prompt":"Output ONLY bullet points about genmaicha"})");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(buffer()));
  EXPECT_FALSE(fs::exists(dir_.path() / ".orv" / "agent" / "inbox.jsonl"));
  EXPECT_NE(r.err.find("[mem prompt] skipping system prompt (41 chars)"), std::string::npos) << r.err;
  // The search ran for the prompt's six words.
  EXPECT_NE(r.err.find("[hook-prompt] word_count=6 raw_results=1 "), std::string::npos) << r.err;
  EXPECT_TRUE(nlohmann::json::parse(r.out).contains("additional_context")) << r.out;
}

TEST_F(MemPrompt, AContentOnlyPromptIsBufferedAndBecomesTheQuery) {
  const RunResult r = run(R"({"content":"genmaicha <system-reminder>noise</system-reminder>tea"})");
  EXPECT_EQ(r.code, 0) << r.err;
  const auto entry = nlohmann::json::parse(read_file(buffer()));
  EXPECT_EQ(entry["content"], "genmaicha tea");
  EXPECT_NE(r.err.find("[mem prompt] buffered prompt (13 chars)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[hook-prompt] word_count=2 raw_results=1 "), std::string::npos) << r.err;
}

TEST_F(MemPrompt, WithoutWithMemoriesNothingIsPrinted) {
  const RunResult r = run(R"({"prompt":"genmaicha"})", false);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(buffer()));
}

}  // namespace
}  // namespace orv::testing
