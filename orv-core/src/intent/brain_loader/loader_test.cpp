// Building a loader: memory.db beside the core file (absent, unopenable,
// opened), the one-time fallback warning, the branch loader's shared engine,
// and that building writes nothing into the environment.
#include "brain_loader/loader.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "connection_pool/pool.h"
#include "db/database.h"
#include "parameter_engine/engine.h"
#include "support/core_project.h"

namespace orv::brain_loader {
namespace {

namespace fs = std::filesystem;

// Each case stages the folder around the core database, builds a loader or calls the fallback
// warning directly, and checks the result through the loader's accessors, captured stderr or the
// process environment. The base fixture supplies the database and folder, so its setup has to come
// before the pool. Whatever a case puts at the memory.db path must be there before the build,
// because the handle is decided while the loader is being built.
class LoaderBuild : public orv::testing::CoreProjectTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base setup returns here, so no pool is made over a database that was
    // never set.
    ASSERT_NO_FATAL_FAILURE(CoreProjectTest::SetUp());
    pool_ = connection_pool::ConnectionPool::new_(db_);
  }
  // The empty path leaves the project root to its default; each call makes a separate loader over
  // the same database and pool.
  std::shared_ptr<BrainLoader> build() { return BrainLoader::new_(db_, {}, pool_); }
  fs::path memory_path() const { return dir_.path() / "memory.db"; }
  connection_pool::ConnectionPoolPtr pool_;
};

TEST_F(LoaderBuild, WithoutMemoryDbBesideTheCoreFileThereIsNoHandleAndNoMessage) {
  ::testing::internal::CaptureStderr();
  auto loader = build();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loader->memory_db(), nullptr);
  EXPECT_EQ(loader->db(), db_);
  EXPECT_EQ(loader->connection_pool(), pool_);
  EXPECT_FALSE(loader->caller_injected_memories.load());
  // The project defaults to the core file's folder.
  EXPECT_EQ(loader->project_root(), dir_.path());
}

TEST_F(LoaderBuild, AnUnopenableMemoryDbIsReportedAndTheLoaderIsBuilt) {
  // A directory under that name exists but cannot be opened as a database, which forces the open
  // error without touching permissions.
  fs::create_directory(memory_path());
  ::testing::internal::CaptureStderr();
  auto loader = build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loader->memory_db(), nullptr);
  // The opener's own error text stands between the two fixed parts, so only the start and the end
  // are compared.
  EXPECT_TRUE(err.starts_with("[brain_loader] could not open memory.db at " + memory_path().string() +
                              " read-only: "))
      << err;
  EXPECT_TRUE(err.ends_with(" — recall will fall back to catalog DB\n")) << err;
}

TEST_F(LoaderBuild, AReadableMemoryDbOpensReadOnlyAndAnEmptyDebugSaysSo) {
  {
    // The block ends the creating handle's life before the loader opens the same file.
    auto memory = db::Database::new_memory(memory_path().string());
    ASSERT_TRUE(memory) << memory.error().chain();
  }
  // An empty value still counts as set, so the message is expected.
  env_.set("DEBUG", "");
  ::testing::internal::CaptureStderr();
  auto loader = build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(loader->memory_db(), nullptr);
  EXPECT_NE(err.find("🧠 [BrainLoader] memory_db defaulted to " + memory_path().string() + " (read-only)"),
            std::string::npos)
      << err;
}

TEST_F(LoaderBuild, ABranchLoaderUsesTheEngineItIsGiven) {
  auto loader = build();
  auto branch = BrainLoader::new_for_branch(db_, loader->parameter_engine(), {}, pool_);
  EXPECT_EQ(branch->parameter_engine(), loader->parameter_engine());
  // A plain build gets an engine of its own; without this check the equality above would also hold
  // for one global engine.
  EXPECT_NE(build()->parameter_engine(), loader->parameter_engine());
}

TEST_F(LoaderBuild, BuildingLoadsNoEnvFile) {
  std::ofstream(dir_.path() / ".env") << "ORV_LOADER_TEST_MARK=1\n";
  // The variable has to be absent beforehand, or an inherited value would look like one read from
  // the file.
  env_.set("ORV_LOADER_TEST_MARK", nullptr);
  build();
  EXPECT_EQ(std::getenv("ORV_LOADER_TEST_MARK"), nullptr);
}

// The warning's flag is process-wide, so its cases run in order in one test.
TEST_F(LoaderBuild, TheFallbackWarningNeedsANonEmptyFileAndIsWrittenOncePerProcess) {
  // Neither silent call, with a directory and then with an empty file, may use up the flag, since
  // the third stage still expects the line.
  fs::create_directory(memory_path());
  ::testing::internal::CaptureStderr();
  BrainLoader::warn_memory_db_fallback(*db_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  fs::remove(memory_path());
  std::ofstream(memory_path()).close();
  ::testing::internal::CaptureStderr();
  BrainLoader::warn_memory_db_fallback(*db_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // The content is deliberately no database: having bytes in the file is enough for the warning.
  std::ofstream(memory_path()) << "not a database";
  ::testing::internal::CaptureStderr();
  BrainLoader::warn_memory_db_fallback(*db_);
  BrainLoader::warn_memory_db_fallback(*db_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string core = (dir_.path() / "orv-core.db").string();
  // Comparing the whole text also proves the second call silent, as a repeated line would break
  // the equality.
  EXPECT_EQ(err, "⚠️  [brain_loader] memory recall is falling back to the catalog DB (" + core +
                     ") while a non-empty memory.db exists at " + memory_path().string() +
                     " — memory.db handle is unset, so this turn searches 0 chunks. Check that memory.db is "
                     "readable.\n");
}

}  // namespace
}  // namespace orv::brain_loader
