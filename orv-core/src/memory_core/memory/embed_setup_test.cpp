// Session set-up of the embedding models: settings read from the
// environment, the link-stub repair on a real folder, the model folder and
// the ONNX Runtime environment's outcomes.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "ort/env.h"
#include "ort/library.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"
#include "support/tiny_models.h"

namespace orv::memory::embeddings {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// Checks the set-up functions against tables of settings, a real temporary folder and captured
// stderr text. The pure functions take their setting as an argument, while the others read
// variables that ScopedEnv puts in place for one scope. The OrtEnv fixture resets the process's
// pool record around each test, and most of its tests swap in a committer that returns a chosen
// outcome. Tests that need the real runtime environment run in a child process, since one made
// here would stay for the tests after it.
TEST(EmbedSetup, IntraThreadsSetting) {
  struct Case {
    const char* value;  // nullptr: unset
    unsigned threads;
  };
  // 5 stands for the machine's default.
  const Case cases[] = {{"0", 1},   {"40", 12}, {"+6", 6},    {" 6", 5},
                        {"-3", 5},  {"six", 5}, {"", 5},      {"+", 5},
                        {"12", 12}, {"13", 12}, {nullptr, 5}, {"18446744073709551616", 5}};
  // A leading plus is accepted, but a space, a minus sign or a number past 64 bits makes the
  // setting unreadable and gives the default. 0 becomes 1, and 13 and 40 are cut to 12.
  for (const auto& c : cases) {
    const auto setting = c.value ? std::optional<std::string_view>(c.value) : std::nullopt;
    EXPECT_EQ(intra_threads(setting, 5), c.threads) << (c.value ? c.value : "(unset)");
  }
  struct Machine {
    unsigned processors;
    unsigned threads;
  };
  // Two processors are left free within the bounds 4 and 8: 6 gives 4, 7 gives 5, 9 gives 7, and
  // from 10 on it stays at 8.
  for (const Machine m : {Machine{0, 4}, Machine{1, 4}, Machine{4, 4}, Machine{6, 4}, Machine{7, 5},
                          Machine{9, 7}, Machine{10, 8}, Machine{32, 8}}) {
    EXPECT_EQ(default_intra_threads(m.processors), m.threads) << m.processors;
  }
}

TEST(EmbedSetup, ExecutionProviders) {
  // The cast gives the null entry the same type as the strings; a bare nullptr would stop the
  // list's type from being deduced. Null leaves the variable unset.
  for (const char* value : {"00", "false", "", static_cast<const char*>(nullptr)}) {
    ScopedEnv env("ORV_MEMORY_EMBED_CPU", value);
    const auto providers = execution_providers();
    ASSERT_EQ(providers.size(), 1u) << (value ? value : "(unset)");
    EXPECT_EQ(providers[0].name, "CPU");
    EXPECT_TRUE(providers[0].options.empty());
  }
  ScopedEnv env("ORV_MEMORY_EMBED_CPU", "0");
  const auto providers = execution_providers();
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0].name, "CoreML");
  const std::vector<std::pair<std::string, std::string>> options = {
      {"MLComputeUnits", "ALL"},
      {"ModelFormat", "MLProgram"},
      {"SpecializationStrategy", "FastPrediction"}};
  // Compared as an ordered list, so reordering the options in the code fails here too.
  EXPECT_EQ(providers[0].options, options);
  EXPECT_EQ(providers[1].name, "CPU");
}

TEST(EmbedSetup, ChunkCeilingIsClampedToTheModelWindow) {
  struct Case {
    const char* setting;  // nullptr: unset
    const char* model_id;
    std::size_t chars;
    bool clamped;
  };
  const Case cases[] = {
      {nullptr, "all-MiniLM-L6-v2", 600, false},    {"39", "all-MiniLM-L6-v2", 600, false},
      {"40", "all-MiniLM-L6-v2", 40, false},        {"+700", "all-MiniLM-L6-v2", 700, false},
      {"768", "all-MiniLM-L6-v2", 768, false},      {"2000", "all-MiniLM-L6-v2", 768, true},
      {"1000", "embeddinggemma-300m", 1000, false}, {"1537", "bge-small-en-v1.5-q", 1536, true},
      {"x", "embeddinggemma-300m", 600, false},
  };
  // The rows sit on the edges: 39 is under the minimum and 40 just allowed, 768 equals the window
  // and passes, 1537 is one past the larger window and becomes 1536.
  for (const auto& c : cases) {
    const auto setting = c.setting ? std::optional<std::string_view>(c.setting) : std::nullopt;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(chunk_ceiling(setting, c.model_id), c.chars) << (c.setting ? c.setting : "(unset)");
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.clamped) {
      // The expected line repeats the setting as written, while the code prints the parsed number.
      // A clamped row must therefore be plain digits; "+2000" would print as 2000 and not match.
      EXPECT_EQ(
          err,
          fmt::format(
              "[chunker] chunk ceiling {} exceeds the {} embedder's usable window (~{} chars) — "
              "clamping to {}. Text past the window embeds as if unread.\n",
              c.setting, c.model_id, c.chars, c.chars));
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(EmbedSetup, CacheFolderComesFromTheRunnerSettingsElseTheInstall) {
  TempDir install;
  // Makes the temporary folder the install root, which the last two rows fall back to.
  ScopedEnv project("ORV_PROJECT_PATH", install.path().c_str());
  struct Case {
    const char* dir;
    const char* path;
    fs::path expected;
  };
  const Case cases[] = {
      {" /a ", "/b", " /a "},
      {"  ", "/b", "/b"},
      {nullptr, "\t", install.path() / ".orv_models"},
      {nullptr, nullptr, install.path() / ".orv_models"},
  };
  // The first variable wins over the second and keeps its spaces. Two spaces or a tab count as
  // blank, so the search moves on.
  for (const auto& c : cases) {
    ScopedEnv dir("ORV_MODEL_CACHE_DIR", c.dir);
    ScopedEnv path("ORV_MODEL_CACHE_PATH", c.path);
    EXPECT_EQ(embed_cache_dir(), c.expected) << (c.dir ? c.dir : "(unset)");
  }
}

std::string read(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so it shows up as a content mismatch.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EmbedSetup, LinkStubsAreReplacedByTheirBlobs) {
  TempDir cache;
  const std::string hash(64, 'a');
  // Also 64 characters, with both letter cases, so the stub check has to accept upper-case hex
  // digits.
  const std::string other = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
  const fs::path model = "models--org--name";
  const fs::path snap = model / "snapshots" / "rev1";
  cache.write(model / "blobs" / hash, "model bytes");
  cache.write(model / "blobs" / other, "tokenizer bytes");
  // An 80-byte stub: the target and white space to pad it.
  const std::string stub = "../../blobs/" + hash + std::string(4, ' ');
  // 12 characters of lead, 64 of hash and 4 spaces.
  ASSERT_EQ(stub.size(), 80u);
  const auto onnx = cache.write(snap / "model.onnx", stub);
  const auto tokenizer = cache.write(snap / "tokenizer.json", "\n../../blobs/" + other + "\n");
  // A name without an extension and a second revision folder; both must be handled like the first.
  const auto bare = cache.write(model / "snapshots" / "rev2" / "config", "../../blobs/" + hash);
  // Left alone: a non-hex character, too long, and a stub whose blob is missing.
  const std::string bad = "../../blobs/" + std::string(63, 'a') + "g";
  const auto nonhex = cache.write(snap / "a.bin", bad);
  // Trimmed, this would be a valid stub. Only its size of 600 bytes, over the limit of 512, keeps
  // it from being replaced.
  const std::string big = "../../blobs/" + hash + std::string(600 - 76, ' ');
  const auto large = cache.write(snap / "b.bin", big);
  const std::string orphan = "../../blobs/" + std::string(64, 'b');
  const auto dangling = cache.write(snap / "c.bin", orphan);
  // A real link is not a stub, whatever it points at.
  fs::create_symlink("../../blobs/" + hash, cache.path() / snap / "linked.onnx");
  // A file where a model folder is expected must not stop the walk.
  cache.write("stray-file", "x");

  // Counts model.onnx, tokenizer.json and config; the other files keep their content.
  EXPECT_EQ(repair_link_stubs(cache.path()), 3u);
  EXPECT_EQ(read(onnx), "model bytes");
  EXPECT_EQ(read(tokenizer), "tokenizer bytes");
  EXPECT_EQ(read(bare), "model bytes");
  EXPECT_EQ(read(nonhex), bad);
  EXPECT_EQ(read(large), big);
  EXPECT_EQ(read(dangling), orphan);
  EXPECT_TRUE(fs::is_symlink(cache.path() / snap / "linked.onnx"));
  // No temporary copy may be left behind, neither by the repairs nor by the stub whose blob is
  // missing.
  for (const auto& entry : cache.listing())
    EXPECT_EQ(entry.find("orv-repair"), std::string::npos) << entry;
  // Repaired files no longer look like stubs, so a second run does nothing, and a missing cache
  // folder counts as empty.
  EXPECT_EQ(repair_link_stubs(cache.path()), 0u);
  EXPECT_EQ(repair_link_stubs(cache.path() / "missing"), 0u);
}

// The pool record and the committer are process-wide, so both are put back after each test. dir_
// is declared before lib_ because lib_ is initialised from a file written into it.
class OrtEnv : public ::testing::Test {
 protected:
  void SetUp() override { reset_ort_env_for_testing(); }
  void TearDown() override {
    // Test committers capture local variables by reference, so none may outlive its test.
    set_ort_env_committer({});
    reset_ort_env_for_testing();
  }
  TempDir dir_;
  // An existing file is enough for ort_dylib_usable; this one is no library and cannot be loaded.
  ScopedEnv lib_{"ORT_DYLIB_PATH", dir_.write("libonnxruntime.so.1", "x").c_str()};
  // A fixed setting makes the requested thread count 3 on any machine.
  ScopedEnv threads_{"ORV_ORT_INTRA_THREADS", "3"};
};

TEST_F(OrtEnv, TheSecondCallFindsThisProcesssPoolWithoutAWarning) {
  int commits = 0;
  set_ort_env_committer([&](unsigned threads) {
    ++commits;
    EXPECT_EQ(threads, 3u);
    return OrtEnvCommit{OrtEnvCommit::Kind::Committed, threads, {}};
  });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(init_ort_env("[qo]", false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::testing::internal::CaptureStderr();
  // The second call takes the recorded count from the cell, so it reports 3 threads without
  // running the committer again, as the count of 1 below confirms.
  EXPECT_TRUE(init_ort_env("[qo daemon]", true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo daemon] ort: sessions share one global pool (3 intra-op threads, spinning off)\n");
  EXPECT_EQ(commits, 1);
}

TEST_F(OrtEnv, ForeignOrFailedEnvironmentsWarnWhateverTheVerboseFlag) {
  // The warning names the processor count, not the 3 threads set by the fixture.
  const unsigned processors = std::thread::hardware_concurrency();
  set_ort_env_committer([](unsigned) {
    return OrtEnvCommit{OrtEnvCommit::Kind::AlreadyPresent, 0, {}};
  });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(init_ort_env("[qo]", false));
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      fmt::format(
          "[qo] WARN ort: environment was initialised before the global pool was configured — "
          "per-session pools ({} threads each) are in effect\n",
          processors));
  // The first outcome was not recorded as committed, so the next call reaches this new committer
  // without a reset in between.
  set_ort_env_committer([](unsigned) {
    return OrtEnvCommit{OrtEnvCommit::Kind::Failed, 0, "no symbol"};
  });
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(init_ort_env("[qo]", false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[qo] WARN ort: global thread pool not configured (no symbol) — per-session pools in "
            "effect\n");
}

TEST_F(OrtEnv, NothingIsSetUpWithoutTheLibrary) {
  int commits = 0;
  set_ort_env_committer([&](unsigned) {
    ++commits;
    return OrtEnvCommit{OrtEnvCommit::Kind::Committed, 1, {}};
  });
  // Hides the fixture's value. An unset path makes init_ort_env return before the committer runs,
  // and without a message.
  ScopedEnv unset("ORT_DYLIB_PATH", nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(init_ort_env("[qo]", true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(commits, 0);
}

// The runtime's environment is one per process, so these run in a child.
TEST_F(OrtEnv, TheRuntimesPoolIsCommittedOnceAndFoundAgain) {
  // This style starts the test program afresh for the child, so the runtime there has no
  // environment yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv lib("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  // The whole of stderr must equal the one line: the quiet first call commits without output, and
  // a warning from either call would break the match.
  EXPECT_EXIT(
      {
        init_ort_env("[qo]", false);
        init_ort_env("[qo daemon]", true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::Eq(
          "[qo daemon] ort: sessions share one global pool (3 intra-op threads, spinning off)\n"));
}

TEST_F(OrtEnv, AnEnvironmentMadeBeforeThePoolIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnv lib("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  const std::string expected = fmt::format(
      "[qo daemon] WARN ort: environment was initialised before the global pool was configured — "
      "per-session "
      "pools ({} threads each) are in effect\n",
      std::thread::hardware_concurrency());
  // The child creates an environment first, so the pool comes too late. If the library cannot be
  // opened it exits with 1, which fails the test instead of passing for the wrong reason.
  EXPECT_EXIT(
      {
        auto l = ort::Library::open(orv::testing::ort_library());
        if (!l || !ort::process_environment(**l)) std::exit(1);
        init_ort_env("[qo daemon]", true);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(expected));
}

TEST_F(OrtEnv, AFileThatIsNoLibraryWarnsThatNoPoolIsConfigured) {
  ::testing::internal::CaptureStderr();
  // No committer is set, so the real one meets a file that is not a library. The call still
  // returns true, as the file exists.
  EXPECT_TRUE(init_ort_env("[qo]", false));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The text between the brackets comes from the loading error and may vary, so only the two ends
  // are compared.
  EXPECT_TRUE(err.starts_with("[qo] WARN ort: global thread pool not configured (")) << err;
  EXPECT_TRUE(err.ends_with(") — per-session pools in effect\n")) << err;
}

}  // namespace
}  // namespace orv::memory::embeddings
