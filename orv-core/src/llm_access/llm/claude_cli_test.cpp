#include "llm/claude_cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "config/memory_config.h"
#include "process/spawn.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::llm {
namespace {

namespace fs = std::filesystem;
using orv::testing::read_file;

// The fake program hands over to a body of another name at once, so that
// only the print processes a test starts on purpose hold "claude --print"
// in their command lines while other tests run beside them.
constexpr const char* kFakeClaude =
    "#!/bin/sh\nexec /bin/sh \"$FAKE_CLAUDE_DIR/fake_body.sh\" \"$@\"\n";
constexpr const char* kFakeBody = R"(d="$FAKE_CLAUDE_DIR"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/args"
pwd > "$d/cwd"
{ echo "ANTHROPIC_API_KEY=${ANTHROPIC_API_KEY-<unset>}"; echo "CLAUDECODE=${CLAUDECODE-<unset>}";
  echo "ORV_HOOK_SUPPRESS=${ORV_HOOK_SUPPRESS-<unset>}"; } > "$d/env"
cat > "$d/stdin"
[ -n "$FAKE_CLAUDE_SLEEP" ] && sleep "$FAKE_CLAUDE_SLEEP"
printf '%s' "$FAKE_CLAUDE_OUT"
printf '%s' "$FAKE_CLAUDE_ERR" >&2
exit "${FAKE_CLAUDE_EXIT:-0}"
)";

class ClaudeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    dir_.write("bin/claude", kFakeClaude);
    dir_.write("fake_body.sh", kFakeBody);
    fs::permissions(bin / "claude", fs::perms::owner_all);
    fs::create_directories(dir_.path() / "tmp");
    fs::create_directories(dir_.path() / "home");
    const std::string path =
        bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    env_.set("PATH", path.c_str());
    env_.set("FAKE_CLAUDE_DIR", dir_.path().c_str());
    env_.set("TMPDIR", (dir_.path() / "tmp").c_str());
    env_.set("HOME", (dir_.path() / "home").c_str());
    for (const char* name : {"FAKE_CLAUDE_OUT", "FAKE_CLAUDE_ERR", "FAKE_CLAUDE_EXIT",
                             "FAKE_CLAUDE_SLEEP", "ORV_MAX_CLAUDE_PROCS"})
      env_.set(name, nullptr);
    env_.set("ORV_HOOK_SUPPRESS", nullptr);
  }

  fs::path neutral() const {
    return dir_.path() / "tmp" / ("orv-extraction-neutral-" + std::to_string(::getuid()));
  }

  Reply run(std::optional<std::string> system = std::nullopt, std::uint64_t timeout = 60) {
    ProviderRequest request;
    request.prompt = "the user text";
    request.system = std::move(system);
    request.model = "sonnet";
    request.timeout_secs = timeout;
    return claude_cli_complete(config_, request);
  }

  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  MemoryConfig config_;
};

TEST_F(ClaudeCliTest, RunsThePrintModeFromTheNeutralFolderWithoutTheKey) {
  env_.set("ANTHROPIC_API_KEY", "sk-ant-secret");
  env_.set("CLAUDECODE", "1");
  env_.set("FAKE_CLAUDE_OUT", "  the answer\n");
  const fs::path stale =
      dir_.path() / "home/.claude/projects" / claude_project_slug(neutral()) / "memory";
  fs::create_directories(stale);
  std::ofstream(stale / "note.md") << "left by an earlier run";

  auto reply = run("Be brief.");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "  the answer\n");  // untrimmed
  EXPECT_EQ(read_file(dir_.path() / "args"),
            "--print\n--model\nsonnet\n--no-session-persistence\n");
  EXPECT_EQ(read_file(dir_.path() / "env"),
            "ANTHROPIC_API_KEY=<unset>\nCLAUDECODE=<unset>\nORV_HOOK_SUPPRESS=1\n");
  EXPECT_EQ(read_file(dir_.path() / "stdin"), "Be brief.\n\nthe user text");
  EXPECT_EQ(
      fs::canonical(
          read_file(dir_.path() / "cwd").substr(0, read_file(dir_.path() / "cwd").size() - 1)),
      fs::canonical(neutral()));
  EXPECT_FALSE(fs::exists(stale));

  struct stat st {};
  ASSERT_EQ(::lstat(neutral().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without a system text the user text goes alone; an empty one is kept.
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(dir_.path() / "stdin"), "the user text");
  ASSERT_TRUE(run(""));
  EXPECT_EQ(read_file(dir_.path() / "stdin"), "\n\nthe user text");
}

TEST_F(ClaudeCliTest, CompletionCallRunsItWithTheDefaultModel) {
  for (const char* name : {"ORV_MEMORY_EXTRACTION_MODEL", "CLI_MODEL", "ORV_PROJECT_PATH"})
    env_.set(name, nullptr);
  env_.set("ORV_MEMORY_ROOT", dir_.path().c_str());
  env_.set("FAKE_CLAUDE_OUT", "[]");
  for (const char* provider : {"claude", "claude-cli"}) {
    env_.set("ORV_MEMORY_EXTRACTION_PROVIDER", provider);
    auto reply = llm_complete(config_, "u", std::nullopt);
    ASSERT_TRUE(reply) << provider << ": " << reply.error().message();
    EXPECT_EQ(*reply, "[]");
    EXPECT_EQ(read_file(dir_.path() / "args"),
              "--print\n--model\nsonnet\n--no-session-persistence\n")
        << provider;
    EXPECT_EQ(read_file(dir_.path() / "stdin"), "u");
  }
}

TEST_F(ClaudeCliTest, NeutralFolderMustBeOwnRealFolder) {
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", neutral());
  auto reply = run();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "neutral folder " + neutral().string() + " is a link");
  EXPECT_FALSE(fs::exists(dir_.path() / "args"));

  fs::remove(neutral());
  fs::create_directory(neutral());
  fs::permissions(neutral(), fs::perms::all);  // left open by someone
  ASSERT_TRUE(run());
  EXPECT_EQ(fs::status(neutral()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ClaudeCliTest, OutcomesOfTheProgram) {
  const std::string long_prose = "The service answered 401 once. " + std::string(400, 'x');
  struct Case {
    const char* exit_code;
    std::string out;
    std::string err;
    std::optional<std::string> reply;  // else the error below
    std::string error;
  };
  const Case cases[] = {
      {"0", "", "", "", ""},
      {"0", "Invalid API key · Please run /login", "", std::nullopt,
       "claude CLI not authenticated — run `claude` then `/login` to re-authenticate (or pick a "
       "provider you have a "
       "key for in Settings)"},
      {"0", "  [\"401\", \"invalid api key\"]", "", "  [\"401\", \"invalid api key\"]", ""},
      {"0", "```\nplease log in\n```", "", "```\nplease log in\n```", ""},
      {"0", long_prose, "", long_prose, ""},
      {"1", "word", "", std::nullopt, "claude CLI error (exit 1): word"},
      {"2", "out", "  failed badly \n", std::nullopt, "claude CLI error (exit 2): failed badly"},
      {"1", "", "Your credit balance is too low to access the API", std::nullopt,
       "claude CLI billing error (credit balance too low) — add Anthropic credit, sign in with a "
       "Claude Pro/Max "
       "subscription, or switch providers in Settings"},
      {"1", "OAuth token has EXPIRED", "", std::nullopt,
       "claude CLI not authenticated — run `claude` then `/login` to re-authenticate (or pick a "
       "provider you have a "
       "key for in Settings)"},
  };
  for (const auto& c : cases) {
    env_.set("FAKE_CLAUDE_EXIT", c.exit_code);
    env_.set("FAKE_CLAUDE_OUT", c.out.c_str());
    env_.set("FAKE_CLAUDE_ERR", c.err.c_str());
    auto reply = run();
    if (c.reply) {
      ASSERT_TRUE(reply) << c.out << ": " << reply.error().message();
      EXPECT_EQ(*reply, *c.reply);
    } else {
      ASSERT_FALSE(reply) << c.out;
      EXPECT_EQ(reply.error().message(), c.error);
    }
  }
}

TEST(ClassifyCliError, AuthenticationThenBillingThenNothing) {
  const std::string auth =
      "claude CLI not authenticated — run `claude` then `/login` to re-authenticate (or pick a "
      "provider you have a "
      "key for in Settings)";
  const std::string billing =
      "claude CLI billing error (credit balance too low) — add Anthropic credit, sign in with a "
      "Claude Pro/Max "
      "subscription, or switch providers in Settings";
  struct Case {
    const char* text;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"HTTP 401", auth},
      {"{\"type\":\"AUTHENTICATION_ERROR\"}", auth},
      {"Invalid authentication credentials", auth},
      {"Failed to authenticate", auth},
      {"you are not authenticated", auth},
      {"please log in first", auth},
      {"run claude auth login", auth},
      {"oauth session expired", auth},
      {"oauth refresh failed", std::nullopt},
      {"Credit balance exhausted", billing},
      {"Your balance is too low to access Claude", billing},
      {"insufficient_quota", billing},
      // Both kinds named: the authentication message wins.
      {"401 and credit balance", auth},
      {"rate limited, retry later", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_cli_error(c.text), c.message) << c.text;
}

TEST(MaxClaudeProcs, ReadsTheLimitWithinOneTo64) {
  struct Case {
    const char* value;
    std::uint32_t limit;
  };
  const Case cases[] = {{nullptr, 8}, {"", 8},    {"abc", 8},  {"-3", 8},
                        {"0", 1},     {"1", 1},   {" 3 ", 3},  {"+5", 5},
                        {"64", 64},   {"65", 64}, {"500", 64}, {"99999999999", 8}};
  for (const auto& c : cases) {
    orv::testing::ScopedEnv env("ORV_MAX_CLAUDE_PROCS", c.value);
    EXPECT_EQ(max_claude_procs(), c.limit) << (c.value ? c.value : "<unset>");
  }
}

TEST_F(ClaudeCliTest, CapCountsPrintProcessesOfTheMachine) {
  // The count is machine-wide, and tests running beside this one start
  // `claude --print` programs of their own: a round in which the count moved
  // by anything but our two stand-ins is tried again.
  const auto stop = [](std::vector<process::Child>& running) {
    for (auto& child : running) {
      (void)child.kill();
      (void)child.wait();
    }
    running.clear();
  };
  for (int round = 0; round < 10; ++round) {
    const auto before = claude_process_count();
    ASSERT_TRUE(before);
    // Two stand-ins whose command lines hold the pattern, as a running
    // `claude --print` would.
    std::vector<process::Child> running;
    for (int i = 0; i < 2; ++i) {
      process::SpawnOptions options;
      options.argv = {"sh", "-c", "sleep 30; :", "claude", "--print"};
      // The orphaned sleep must not hold the test's output open.
      options.in = options.out = options.err = process::Stdio::null;
      auto child = process::spawn(options);
      ASSERT_TRUE(child);
      running.push_back(std::move(*child));
    }
    if (claude_process_count() != *before + 2) {
      stop(running);
      continue;
    }

    env_.set("ORV_MAX_CLAUDE_PROCS", std::to_string(*before + 2).c_str());
    auto equal = run();
    if (*before == 0) {
      env_.set("ORV_MAX_CLAUDE_PROCS", "1");
      auto over = run();
      const auto settled = claude_process_count();
      stop(running);
      if (settled != 2u) continue;
      EXPECT_TRUE(equal) << "a count equal to the limit passes";
      ASSERT_FALSE(over);
      EXPECT_EQ(over.error().message(),
                "claude_proc_cap_exceeded: skipping claude extraction: 2 claude processes already "
                "running (max 1)");
    } else {
      stop(running);
      EXPECT_TRUE(equal) << "a count equal to the limit passes";
    }
    return;
  }
  FAIL() << "other claude --print programs kept starting and ending beside this test";
}

TEST_F(ClaudeCliTest, ProgramThatNeverAnswersTimesOut) {
  env_.set("FAKE_CLAUDE_SLEEP", "30");
  const auto start = std::chrono::steady_clock::now();
  auto reply = run(std::nullopt, 10);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "claude CLI timed out after 10s (extraction skipped)");
  EXPECT_LT(waited, std::chrono::seconds(13));
}

TEST_F(ClaudeCliTest, MissingProgramFailsWithTheSystemsMessage) {
  env_.set("PATH", "/nonexistent");
  auto reply = run();
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message().find("claude"), std::string::npos) << reply.error().message();
}

}  // namespace
}  // namespace orv::llm
