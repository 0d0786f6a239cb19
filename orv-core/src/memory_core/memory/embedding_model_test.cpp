// Model name and thresholds follow an explicit ORV_MEMORY_EMBED_MODEL (the
// stored choice behind an unset one is tested with the model choice).
#include "memory/embedding_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "memory/embeddings.h"

namespace orv::memory::embeddings {
namespace {

// Runs the model name and thresholds through several values of the environment variable. The
// fixture copies the original value before a test changes it, since the pointer from getenv may
// not survive a later setenv, and afterwards restores it or removes the variable if there was
// none.
class EmbeddingModel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("ORV_MEMORY_EMBED_MODEL")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("ORV_MEMORY_EMBED_MODEL", saved_->c_str(), 1);
    } else {
      ::unsetenv("ORV_MEMORY_EMBED_MODEL");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(EmbeddingModel, NameAndThresholdsByChoice) {
  const ModelThresholds base{0.3, 0.35, 0.75}, other{0.4, 0.68, 0.92};
  struct Case {
    const char* value;  // nullptr: unset
    const char* name;
    ModelThresholds thresholds;
  };
  const Case cases[] = {
      {" bge-small ", "bge-small-en-v1.5-q", other},
      {"gemma-300m", "embeddinggemma-300m", other},
      {"BGE-SMALL", "all-MiniLM-L6-v2", base},
      {"minilm", "all-MiniLM-L6-v2", base},
  };
  // Outer spaces are ignored but letter case is not, so BGE-SMALL is unknown and falls back to the
  // default model.
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("ORV_MEMORY_EMBED_MODEL", c.value, 1);
    } else {
      ::unsetenv("ORV_MEMORY_EMBED_MODEL");
    }
    EXPECT_EQ(active_model_id(), c.name) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(model_thresholds(), c.thresholds) << (c.value ? c.value : "(unset)");
  }
  EXPECT_EQ(thresholds_for("all-MiniLM-L6-v2"), base);
  // The threshold lookup is case-sensitive as well, so the lower-case spelling gets the other set.
  EXPECT_EQ(thresholds_for("all-minilm-l6-v2"), other);
}

}  // namespace
}  // namespace orv::memory::embeddings
