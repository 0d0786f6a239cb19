// The declared C API against the ONNX Runtime library of the npm package,
// and the RAII layer on the tiny models.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ort/c_api.h"
#include "ort/env.h"
#include "ort/library.h"
#include "ort/session.h"
#include "support/tiny_model_files.h"

namespace orv::ort {
namespace {

namespace fs = std::filesystem;

const Library& lib() {
  auto opened = Library::open(testing::ort_library());
  if (!opened) {
    ADD_FAILURE() << opened.error().chain();
    std::abort();
  }
  return **opened;
}

TEST(OrtLibrary, VersionAndApiVersions) {
  EXPECT_EQ(lib().version(), "1.31.1");
  EXPECT_NE(lib().base().GetApi(31), nullptr);
  EXPECT_NE(lib().base().GetApi(1), nullptr);
  EXPECT_EQ(lib().base().GetApi(32), nullptr);
  EXPECT_EQ(*Library::open(testing::ort_library()), &lib());
}

// Each bound entry must be code of the runtime library itself: an index
// that is off by one still lands in the library, so the entries are also
// called, each in the test that uses it (statuses, environments, sessions).
TEST(OrtLibrary, EveryDeclaredEntryIsCodeOfTheLibrary) {
  const std::size_t n = c::bound_entry_count();
  ASSERT_GT(n, 0u);
  for (std::size_t i = 0; i < n; ++i) {
    const c::BoundEntry e = c::bound_entry(lib().api(), i);
    SCOPED_TRACE(e.name);
    ASSERT_NE(e.address, nullptr);
    Dl_info info{};
    ASSERT_NE(::dladdr(e.address, &info), 0);
    EXPECT_TRUE(fs::equivalent(info.dli_fname, testing::ort_library())) << info.dli_fname;
  }
  const std::string build = lib().api().GetBuildInfoString();
  EXPECT_EQ(build.rfind("ORT Build Info: ", 0), 0u) << build;
}

TEST(OrtLibrary, StatusRoundTrip) {
  const c::Api& api = lib().api();
  OrtStatus* st = api.CreateStatus(c::kInvalidArgument, "tiny failure");
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(api.GetErrorCode(st), 2);
  EXPECT_STREQ(api.GetErrorMessage(st), "tiny failure");
  auto r = check(api, st);  // releases it
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "tiny failure");
  EXPECT_EQ(r.error().code(), 2);
  EXPECT_TRUE(check(api, nullptr).has_value());
}

TEST(OrtLibrary, OpenFailuresNameThePath) {
  auto missing = Library::open("/nonexistent/libonnxruntime.so.1");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("cannot load ONNX Runtime from /nonexistent/libonnxruntime.so.1: "),
            std::string::npos)
      << missing.error().message();
  // A real shared library that is not the runtime.
  auto other = Library::open("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "libz.so.1 is not ONNX Runtime: it has no OrtGetApiBase");
}

struct Batch {
  std::vector<std::int64_t> ids, mask, types;
  std::vector<std::int64_t> shape;
  std::vector<Int64Input> inputs() const {
    return {{"input_ids", shape, ids}, {"attention_mask", shape, mask}, {"token_type_ids", shape, types}};
  }
};

TEST(OrtSession, TinyEmbedderRuns) {
  auto s = Session::open(lib(), testing::tiny_model_dir("bert") / "model.onnx", {});
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->input_names(), (std::vector<std::string>{"input_ids", "attention_mask", "token_type_ids"}));
  EXPECT_EQ(s->output_names(), (std::vector<std::string>{"last_hidden_state"}));

  Batch b{{2, 6, 3, 2, 7, 0}, {1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0}, {2, 3}};
  const std::vector<std::string> outs{"last_hidden_state"};
  auto r = s->run(b.inputs(), outs);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(r->size(), 1u);
  const FloatTensor& t = (*r)[0];
  ASSERT_EQ(t.shape, (std::vector<std::int64_t>{2, 3, 384}));
  for (std::size_t tok = 0; tok < 6; ++tok)
    for (std::size_t j = 0; j < 384; ++j)
      ASSERT_EQ(t.data[tok * 384 + j], j == static_cast<std::size_t>(b.ids[tok]) ? 1.0f : 0.0f) << tok << " " << j;

  // The same model from memory.
  std::ifstream in(testing::tiny_model_dir("bert") / "model.onnx", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto m = Session::from_bytes(lib(), std::as_bytes(std::span(bytes)), {});
  ASSERT_TRUE(m) << m.error().chain();
  auto again = m->run(b.inputs(), outs);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ((*again)[0].data, t.data);
}

TEST(OrtSession, FailuresAreResults) {
  auto missing = Session::open(lib(), "/nonexistent/model.onnx", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open model /nonexistent/model.onnx");
  EXPECT_FALSE(missing.error().causes().empty());

  const std::string garbage = "not a model";
  auto bad = Session::from_bytes(lib(), std::as_bytes(std::span(garbage)), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "open model from memory");

  auto s = Session::open(lib(), testing::tiny_model_dir("bert") / "model.onnx", {});
  ASSERT_TRUE(s) << s.error().chain();
  Batch short_ids{{2, 3}, {1, 1}, {0, 0}, {1, 3}};
  const std::vector<std::string> outs{"last_hidden_state"};
  auto r = s->run(short_ids.inputs(), outs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "input input_ids holds 2 values, its shape asks for 3");

  // An id past the model's table: the runtime refuses the run.
  Batch past{{2, 4000, 3}, {1, 1, 1}, {0, 0, 0}, {1, 3}};
  r = s->run(past.inputs(), outs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "run the model");

  Batch ok{{2, 3}, {1, 1}, {0, 0}, {1, 2}};
  const std::vector<std::string> unknown{"pooled"};
  r = s->run(ok.inputs(), unknown);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("pooled"), std::string::npos) << r.error().chain();
}

// Also the session's own pool, which a process without the global pool uses.
TEST(OrtSession, ProviderTheBuildLacksIsSkipped) {
  SessionConfig config;
  config.intra_op_threads = 2;
  config.providers = {{"CoreML", {{"MLComputeUnits", "ALL"}, {"ModelFormat", "MLProgram"}}}, {"CPU", {}}};
  auto s = Session::open(lib(), testing::tiny_model_dir("cross") / "model.onnx", config);
  ASSERT_TRUE(s) << s.error().chain();
  ASSERT_EQ(s->skipped_providers().size(), 1u);
  EXPECT_EQ(s->skipped_providers()[0].rfind("CoreML: ", 0), 0u) << s->skipped_providers()[0];
  Batch b{{2, 11, 11, 3}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 4}};
  const std::vector<std::string> outs{"logits"};
  auto r = s->run(b.inputs(), outs);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ((*r)[0].shape, (std::vector<std::int64_t>{1, 1}));
  EXPECT_FLOAT_EQ((*r)[0].data[0], 4.0f);
}

// The environment is one per process, so each case runs in a fresh child.
// The output matcher is `_`, not a pattern: libonig's POSIX regcomp shadows
// the C library's, and a pattern would be compiled by one and run by the
// other under the sanitizers.
class OrtEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int run_one(const Library& l) {
  auto s = Session::open(l, testing::tiny_model_dir("bert") / "model.onnx", {});
  if (!s) return 10;
  Batch b{{2, 6, 3}, {1, 1, 1}, {0, 0, 0}, {1, 3}};
  const std::vector<std::string> outs{"last_hidden_state"};
  return s->run(b.inputs(), outs) ? 0 : 11;
}

TEST_F(OrtEnvironment, CommitCreatesTheGlobalPoolOnce) {
  EXPECT_EXIT(
      {
        const Library& l = lib();
        auto first = commit_environment(l, {.intra_op_threads = 3});
        if (!first || first->outcome != EnvCommit::Committed || first->intra_op_threads != 3) std::exit(1);
        auto second = commit_environment(l, {.intra_op_threads = 5});
        if (!second || second->outcome != EnvCommit::PoolAlreadyCommitted || second->intra_op_threads != 3)
          std::exit(2);
        auto env = process_environment(l);
        if (!env || !env->global_pool) std::exit(3);
        if (int rc = run_one(l); rc != 0) std::exit(rc);
        // The pool's workers (threads - 1) started through our hooks.
        if (pool_threads_started() < 2) std::exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

TEST_F(OrtEnvironment, SessionBeforeTheCommitLeavesNoPool) {
  EXPECT_EXIT(
      {
        const Library& l = lib();
        if (int rc = run_one(l); rc != 0) std::exit(rc);
        auto late = commit_environment(l, {.intra_op_threads = 3});
        if (!late || late->outcome != EnvCommit::EnvironmentWithoutPool || late->intra_op_threads != 0)
          std::exit(1);
        if (pool_threads_started() != 0) std::exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::_);
}

}  // namespace
}  // namespace orv::ort
