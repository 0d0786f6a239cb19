// Emptying a loader's parameter cache, and that the branch loaders sharing
// its engine see the same empty cache.
#include "brain_loader/parameter_cache.h"

#include <string>

#include <gtest/gtest.h>

#include "brain_loader/loader.h"
#include "connection_pool/pool.h"
#include "parameter_engine/engine.h"
#include "support/core_project.h"

namespace orv::brain {
namespace {

class ParameterCache : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    pool_ = connection_pool::ConnectionPool::new_(db_);
    loader_ = brain_loader::BrainLoader::new_(db_, {}, pool_);
  }
  void fill(int entries) {
    auto& cache = loader_->parameter_engine()->engine->parameter_cache;
    for (int i = 0; i < entries; ++i) cache["s::t|query " + std::to_string(i) + "|{}"] = {{"n", i}};
  }
  std::size_t size() const { return loader_->parameter_engine()->engine->parameter_cache.size(); }
  connection_pool::ConnectionPoolPtr pool_;
  brain_loader::BrainLoaderPtr loader_;
};

TEST_F(ParameterCache, EmptiesTheSharedEngineAndReportsOnlyUnderDebug) {
  auto branch = brain_loader::BrainLoader::new_for_branch(db_, loader_->parameter_engine(), {}, pool_);
  fill(3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(clear_parameter_cache(*branch), 3u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(size(), 0u);

  env_.set("DEBUG", "1");
  fill(5);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(clear_parameter_cache(*loader_), 5u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\U0001F9F9 Cache cleared - 5 entries removed\n");
  EXPECT_EQ(size(), 0u);

  // An empty cache is cleared all the same.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(clear_parameter_cache(*loader_), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\U0001F9F9 Cache cleared - 0 entries removed\n");
}

}  // namespace
}  // namespace orv::brain
