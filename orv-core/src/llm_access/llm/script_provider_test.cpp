#include "llm/script_provider.h"

#include <gtest/gtest.h>

#include <chrono>

#include "config/memory_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::llm {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;

class ScriptProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", dir_.path().c_str());
    env_.set("ORV_HOOK_SUPPRESS", nullptr);
  }

  Reply run(const std::string& command, std::optional<std::string> system = std::nullopt,
            std::uint64_t timeout = 60) {
    MemoryConfig config;
    config.extraction.emplace();
    config.extraction->script = config::memory_config::ExtractionScript{command};
    ProviderRequest request;
    request.prompt = "say \"hi\"\n";
    request.system = std::move(system);
    request.timeout_secs = timeout;
    return script_complete(config, request);
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
};

TEST_F(ScriptProviderTest, HandsTheRequestAsJsonAndReturnsTheOutput) {
  const std::string in = (dir_.path() / "in").string();
  auto reply = run("cat > '" + in + "'; echo \"suppress=$ORV_HOOK_SUPPRESS\"; printf ' tail '");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "suppress=1\n tail ");
  EXPECT_EQ(read_file(in), R"({"prompt":"say \"hi\"\n","system":null})");

  ASSERT_TRUE(run("cat > '" + in + "'", ""));
  EXPECT_EQ(read_file(in), R"({"prompt":"say \"hi\"\n","system":""})");
}

TEST_F(ScriptProviderTest, TildeStandsForTheHomeFolder) {
  dir_.write("bin/answer.sh", "cat >/dev/null; echo from-home\n");
  auto reply = run("sh ~/bin/answer.sh");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "from-home\n");
}

TEST_F(ScriptProviderTest, FailuresOfTheScript) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {"cat >/dev/null; echo partial; echo 'first problem' >&2; echo second >&2; exit 3",
       "script exited with status 3: first problem"},
      {"cat >/dev/null; printf '\\n  only output line  \\nmore'; exit 1",
       "script exited with status 1: only output line"},
      {"exit 2", "script exited with status 2: "},
  };
  for (const auto& c : cases) {
    auto reply = run(c.command);
    ASSERT_FALSE(reply) << c.command;
    EXPECT_EQ(reply.error().message(), c.error);
  }

  MemoryConfig no_script;
  no_script.extraction.emplace();
  auto reply = script_complete(no_script, ProviderRequest{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "extraction.script.command not configured");
  reply = script_complete(MemoryConfig{}, ProviderRequest{});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "extraction.script.command not configured");
}

TEST_F(ScriptProviderTest, ScriptThatNeverExitsTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  auto reply = run("exec sleep 30", std::nullopt, 10);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "script timed out after 10s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(13));
}

}  // namespace
}  // namespace orv::llm
