// The install's memory model from its files: the stored choice in the core
// file's metadata and what the memory file's vectors say, on real database
// files made by the system's own schema.
#include <gtest/gtest.h>

#include "db/database.h"
#include "memory/embed_seams.h"
#include "memory/embedding_model.h"
#include "memory/embeddings.h"
#include "support/temp_dir.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"

namespace orv::memory::embeddings {
namespace {

namespace fs = std::filesystem;
using orv::testing::ScopedEnv;
using orv::testing::TempDir;

// A core file whose metadata holds `stored` (nullptr: no row).
fs::path core_file(const fs::path& path, const char* stored) {
  auto db = db::Database::new_(path.string());
  EXPECT_TRUE(db) << db.error().chain();
  if (stored) {
    (*db)->with([&](db::Connection& c) {
      // REPLACE lets a test call this again on the same file to change the stored choice.
      auto r = c.execute(
          "INSERT OR REPLACE INTO metadata (key, value) VALUES ('memory_embed_model', ?1)",
          std::string(stored));
      EXPECT_TRUE(r) << r.error().chain();
    });
  }
  return path;
}

// A memory file with one stored vector per model named.
fs::path memory_file(const fs::path& path, std::vector<std::string> models) {
  auto db = db::Database::new_memory(path.string());
  EXPECT_TRUE(db) << db.error().chain();
  // The vectors name chunks that are not inserted here, which foreign key checks would refuse.
  orv::testing::exec(**db, "PRAGMA foreign_keys = OFF");
  for (std::size_t i = 0; i < models.size(); ++i) {
    (*db)->with([&](db::Connection& c) {
      // The index gives each vector its own chunk id: c0, c1 and so on.
      auto r = c.execute(
          "INSERT INTO memory_embeddings (chunk_id, embedding, model) VALUES (?1, x'00', ?2)",
          "c" + std::to_string(i), models[i]);
      EXPECT_TRUE(r) << r.error().chain();
    });
  }
  return path;
}

// The resolved choice belongs to the process, so it is reset before and after each test; otherwise
// the first test to resolve it would decide for the others. The overrides keep the settings of the
// machine running the tests from choosing the model.
class EmbedChoiceFiles : public ::testing::Test {
 protected:
  void SetUp() override { reset_embeddings_for_testing(); }
  void TearDown() override { reset_embeddings_for_testing(); }
  // Must stay declared before project_, whose initializer reads its path.
  TempDir dir_;
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", nullptr};
  ScopedEnv core_{"ORV_CORE_DB", nullptr};
  ScopedEnv memory_{"ORV_MEMORY_DB", nullptr};
  ScopedEnv project_{"ORV_PROJECT_PATH", dir_.path().c_str()};
};

TEST_F(EmbedChoiceFiles, StoredChoiceThenStoredVectors) {
  struct Case {
    const char* name;
    const char* stored;                            // nullptr: no metadata row
    std::optional<std::vector<std::string>> rows;  // nothing: no memory file
    MemoryModel model;
  };
  // The cases follow the order of the search. A stored "minilm" or "BGE-SMALL" is no known key,
  // yet it ends the search with None, whereas the blank "  " is passed over and the MiniLM vectors
  // decide. Among the vectors, one MiniLM variant outweighs the bge-small row beside it.
  const Case cases[] = {
      {"stored bge-small with a line feed", "bge-small\n", std::nullopt, MemoryModel::BgeSmall},
      {"stored gemma-300m beats MiniLM vectors",
       "gemma-300m",
       {{"all-MiniLM-L6-v2"}},
       MemoryModel::Gemma300m},
      {"stored minilm", "minilm", {{"bge-small-en-v1.5-q"}}, MemoryModel::None},
      {"stored capitals", "BGE-SMALL", std::nullopt, MemoryModel::None},
      {"empty value falls through", "  ", {{"all-MiniLM-L6-v2"}}, MemoryModel::None},
      {"fresh install", nullptr, std::nullopt, MemoryModel::BgeSmall},
      {"no vectors yet", nullptr, {{}}, MemoryModel::BgeSmall},
      {"MiniLM vectors", nullptr, {{"all-MiniLM-L6-v2", "all-MiniLM-L6-v2"}}, MemoryModel::None},
      {"a MiniLM variant among BGE",
       nullptr,
       {{"bge-small-en-v1.5-q", "paraphrase-MiniLM-L3"}},
       MemoryModel::None},
      {"BGE vectors", nullptr, {{"bge-small-en-v1.5-q"}}, MemoryModel::BgeSmall},
      {"another model only", nullptr, {{"nomic-embed"}}, MemoryModel::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New files for every case, so that no stored row or vector carries over to the next.
    TempDir files;
    const fs::path core = core_file(files.path() / "orv-core.db", c.stored);
    const fs::path memory = files.path() / "memory.db";
    // Without rows the path is passed on but names nothing, which is how a fresh install looks.
    if (c.rows) memory_file(memory, *c.rows);
    EXPECT_EQ(resolve_embed_model(core, memory), c.model);
  }
}

TEST_F(EmbedChoiceFiles, UnreadableFilesNeverFail) {
  // Even the parent folder is missing here, so the check below would also notice a folder made on
  // the way.
  const fs::path missing = dir_.path() / "nothing" / "orv-core.db";
  EXPECT_EQ(stored_embed_model(missing), std::nullopt);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  // Nor is a core file made in a folder that exists.
  const fs::path absent = dir_.path() / "orv-core.db";
  EXPECT_EQ(stored_embed_model(absent), std::nullopt);
  EXPECT_FALSE(fs::exists(absent));
  // A memory path that cannot be opened: none; a file that is no database,
  // or one without the table, reads as a fresh install.
  fs::create_directories(dir_.path() / "folder.db");
  // A folder exists as an entry but can't be opened as a database, so this is None and not the
  // fresh install's BgeSmall.
  EXPECT_EQ(resolve_embed_model(missing, dir_.path() / "folder.db"), MemoryModel::None);
  // The junk file can be opened and fails only when its vectors are counted, which is treated like
  // having no vectors.
  const fs::path junk = dir_.write("junk.db", std::string(4096, 'j'));
  EXPECT_EQ(resolve_embed_model(missing, junk), MemoryModel::BgeSmall);
  const fs::path bare = dir_.path() / "bare.db";
  // A sound database that merely lacks memory_embeddings ends the same way as the junk file.
  orv::testing::exec(*orv::testing::open_core(bare), "CREATE TABLE t (x)");
  EXPECT_EQ(resolve_embed_model(missing, bare), MemoryModel::BgeSmall);
}

TEST_F(EmbedChoiceFiles, WithoutPathsTheInstallsFilesDecideNotTheWorkingFolder) {
  // The install folder, set through ORV_PROJECT_PATH, and the working folder hold different
  // choices, so the result shows which of the two was read.
  core_file(dir_.path() / "orv-core.db", "gemma-300m");
  TempDir elsewhere;
  core_file(elsewhere.path() / "orv-core.db", "bge-small");
  const fs::path cwd = fs::current_path();
  // The working folder is shared by the whole process, so it is put back below, before the
  // temporary folder is removed at the end of the test.
  fs::current_path(elsewhere.path());
  EXPECT_EQ(resolve_embed_model(std::nullopt, std::nullopt), MemoryModel::Gemma300m);
  {
    // The setting outranks the install's own file, so the answer changes to the choice stored
    // elsewhere.
    ScopedEnv core("ORV_CORE_DB", (elsewhere.path() / "orv-core.db").c_str());
    EXPECT_EQ(resolve_embed_model(std::nullopt, std::nullopt), MemoryModel::BgeSmall);
  }
  fs::current_path(cwd);
  {
    // The blanks are trimmed away, and the setting wins even over a core file passed as an
    // argument, which stores gemma-300m.
    ScopedEnv explicit_choice("ORV_MEMORY_EMBED_MODEL", " bge-small ");
    EXPECT_EQ(resolve_embed_model(dir_.path() / "orv-core.db", std::nullopt),
              MemoryModel::BgeSmall);
  }
}

TEST_F(EmbedChoiceFiles, TheStoredChoiceIsResolvedOncePerProcessUnlessRefreshed) {
  const fs::path core = core_file(dir_.path() / "orv-core.db", "gemma-300m");
  // The first call reads the file and keeps the answer for the process; the calls after it use the
  // kept one.
  EXPECT_EQ(active_embed_model().model_id, "embeddinggemma-300m");
  EXPECT_EQ(active_model_id(), "embeddinggemma-300m");
  EXPECT_EQ(model_thresholds(), (ModelThresholds{0.4, 0.68, 0.92}));
  // The file now says "minilm", but the kept choice still answers until the refresh below.
  core_file(core, "minilm");
  EXPECT_EQ(active_embed_model().model_id, "embeddinggemma-300m");
  const auto generation = embed_model_generation();
  refresh_embed_model(core, std::nullopt);
  // Only a difference is checked, because the counter keeps rising across the resets of other
  // tests and has no fixed value here.
  EXPECT_NE(embed_model_generation(), generation);
  EXPECT_EQ(active_embed_model().model_id, "all-MiniLM-L6-v2");
  // The thresholds follow the active model, so they change with the refresh, with no call of their
  // own.
  EXPECT_EQ(model_thresholds(), (ModelThresholds{0.3, 0.35, 0.75}));
  // The explicit setting is read on every call and needs no refresh.
  ScopedEnv explicit_choice("ORV_MEMORY_EMBED_MODEL", "bge-small");
  // The kept choice is still MiniLM from the refresh; the setting covers it without changing it.
  EXPECT_EQ(active_model_id(), "bge-small-en-v1.5-q");
}

}  // namespace
}  // namespace orv::memory::embeddings
