// A server's tool embeddings on a real core file with the tiny embedding
// model: one keyword row per named tool and a description row where there
// is a description; rows of other sources survive a refresh; without a
// model nothing is stored and nothing fails.
#include "tool_embeddings/embed_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

#include "db/database.h"
#include "embed_runner/embed_runner.h"
#include "memory/embed_seams.h"
#include "memory/embeddings.h"
#include "records/mcp_catalogue.h"
#include "support/core_db.h"
#include "support/scoped_env.h"
#include "support/sql_fixture.h"
#include "support/temp_dir.h"
#include "support/tiny_models.h"

namespace orv::tool_embeddings {
namespace {

using orv::testing::ScopedEnv;
using orv::testing::texts;
using records::Tool;
using Strings = std::vector<std::string>;

// Each test gets its own model cache folder and environment, with the embedding state reset around
// it, so a model set up by one test does not carry over into the next.
class ToolEmbeddings : public orv::testing::CoreDbTest {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only leaves that function; this wrapper also stops
    // here, before db_ is used.
    ASSERT_NO_FATAL_FAILURE(CoreDbTest::SetUp());
    orv::testing::exec(*db_, "INSERT INTO mcp_servers (name, command, args) VALUES "
                             "('weather', 'x', '[]'), ('other', 'x', '[]')");
    memory::embeddings::reset_embeddings_for_testing();
  }
  // Runs before the members below are destroyed, so the state is reset while the cache folder and
  // the environment values still exist.
  void TearDown() override { memory::embeddings::reset_embeddings_for_testing(); }
  // For a blob, length() counts bytes, so a vector of n floats shows as 4 * n.
  Strings rows() {
    return texts(*db_,
                 "SELECT server_name || '|' || tool_name || '|' || source_type || '|' || "
                 "source_text || '|' || length(embedding) FROM intent_embeddings ORDER BY "
                 "server_name, tool_name, source_type");
  }
  // The tools give 2, 1, 1 and 0 rows: an empty description counts like a missing one, and a tool
  // without a name is skipped even though it has a description.
  const std::vector<Tool> tools_{
      {"echo", "Echoes its text", std::nullopt},
      {"bare", std::nullopt, std::nullopt},
      {"blank", "", std::nullopt},
      {"", "A tool without a name", std::nullopt},
  };
  // Must stay above cache_env_, which reads its path; members are initialised in the order they
  // are declared.
  orv::testing::TempDir cache_;
  ScopedEnv cache_env_{"ORV_MODEL_CACHE_DIR", cache_.path().c_str()};
  ScopedEnv hub_{"ORV_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9"};  // nothing may be fetched
  ScopedEnv model_{"ORV_MEMORY_EMBED_MODEL", "minilm"};
};

TEST_F(ToolEmbeddings, KeywordAndDescriptionRowsReplaceOnlyTheirOwn) {
  ScopedEnv lib("ORT_DYLIB_PATH", orv::testing::ort_library().c_str());
  orv::testing::copy_as_catalog_model(cache_.path(),
                                      embed_runner::CatalogModel::MiniLmL6Quantized, "bert");
  // A single float makes a blob of 4 bytes, so rows placed by hand are easy to tell from rows
  // written by the model.
  const float v[] = {0.5f};
  ASSERT_TRUE(db_->insert_intent_embedding("weather", "echo", "keyword", "old", v));
  ASSERT_TRUE(db_->insert_intent_embedding("weather", "echo", "synthetic", "say it back", v));
  ASSERT_TRUE(db_->insert_intent_embedding("weather", "gone", "user_feedback", "fb", v));
  ASSERT_TRUE(db_->insert_intent_embedding("other", "x", "keyword", "x", v));

  // The old keyword row of echo is replaced, while its synthetic row, the user_feedback row and
  // the other server's keyword row must stay.
  EXPECT_EQ(embed_server_tools(*db_, "weather", tools_), 4u);
  // 384 floats of 4 bytes each for the default model.
  EXPECT_EQ(rows(), (Strings{"other|x|keyword|x|4", "weather|bare|keyword|bare|1536",
                             "weather|blank|keyword|blank|1536",
                             "weather|echo|description|Echoes its text|1536",
                             "weather|echo|keyword|echo|1536", "weather|echo|synthetic|say it back|4",
                             "weather|gone|user_feedback|fb|4"}));
  // Embeds the same text again, which must give the same vector as the stored one for the
  // comparison below to hold.
  auto direct = memory::embeddings::embed_single("echo");
  ASSERT_TRUE(direct) << direct.error().chain();
  // The stored blob is the model's vector, float by float, low byte first.
  std::string hex;
  for (const float x : *direct) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, 4);
    // Takes the lowest byte first, so 0.5, whose bits are 3F000000, becomes "0000003F". Upper case
    // matches what SQLite's hex() returns.
    for (int shift = 0; shift < 32; shift += 8) hex += fmt::format("{:02X}", (bits >> shift) & 0xffu);
  }
  EXPECT_EQ(orv::testing::one(*db_, "SELECT hex(embedding) FROM intent_embeddings WHERE "
                                    "tool_name = 'echo' AND source_type = 'keyword'"),
            hex);
}

TEST_F(ToolEmbeddings, WithoutAModelNothingIsStoredAndTheOldToolRowsGo) {
  ScopedEnv lib("ORT_DYLIB_PATH", nullptr);
  const float v[] = {0.5f};
  ASSERT_TRUE(db_->insert_intent_embedding("weather", "echo", "keyword", "old", v));
  ASSERT_TRUE(db_->insert_intent_embedding("weather", "echo", "synthetic", "say it back", v));
  // The old rows are deleted before any embedding is tried, so the keyword row goes even though
  // nothing can replace it; only the synthetic row is left.
  EXPECT_EQ(embed_server_tools(*db_, "weather", tools_), 0u);
  EXPECT_EQ(rows(), (Strings{"weather|echo|synthetic|say it back|4"}));
}

}  // namespace
}  // namespace orv::tool_embeddings
