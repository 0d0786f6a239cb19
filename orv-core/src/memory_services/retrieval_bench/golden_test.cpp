// The retrieval golden file: reading it (defaults, refusals and their
// wording), the floor rule, and seeding the starter file exclusively.
#include "retrieval_bench/golden.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::retrieval_bench {
namespace {

using orv::testing::EnvGuard;
using orv::testing::TempDir;
using records::GoldenEntry;

// Every test that reads or seeds a golden file uses this fixture. SetUp fixes the two variables
// the floor depends on, so the expected 0.3 and 0.4 do not vary with the machine. The test
// framework builds a new fixture for each test, so a variable changed in one test is set again
// before the next.
class GoldenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");  // the default model, whatever the machine stored
    // A null value stands for no setting, so the model's default decides unless a test sets a
    // floor itself.
    env_.set("ORV_MEMORY_COSINE_FLOOR", nullptr);
  }
  // Each call writes the same g.json, so a later load in one test reads only its own text.
  Result<GoldenFile> load(std::string_view text) { return load_golden(dir_.write("g.json", text)); }
  EnvGuard env_;
  TempDir dir_;
};

TEST_F(GoldenFileTest, ReadsTheFileAndFillsTheDefaults) {
  auto bare = load(R"({"entries": []})");
  ASSERT_TRUE(bare) << bare.error().chain();
  // The text names no floor: load_golden fills in 0.3 from the model, while 0.9 and false are the
  // struct's own defaults.
  EXPECT_EQ(*bare, (GoldenFile{0.3, 0.9, false, std::nullopt, {}}));

  // A floor of 0 counts as given and is not replaced by the model's default, and a pass bar above
  // 1 is taken as written. The unknown key "version" and the entry's own "lenient" are passed over
  // without an error.
  auto full = load(R"({"note": "mine", "floor": 0, "pass_bar": 1.5, "lenient": true, "version": 2,
    "entries": [{"id": "coffee", "expect": ["cortado|flat white"], "queries": ["q1", "q2"],
                 "lenient": false, "note": "n"},
                {"id": "dog", "expect": [], "queries": []}]}
  )");
  ASSERT_TRUE(full) << full.error().chain();
  EXPECT_EQ(*full, (GoldenFile{0.0, 1.5, true, "mine",
                               {GoldenEntry{"coffee", {"cortado|flat white"}, {"q1", "q2"}, "n"},
                                GoldenEntry{"dog", {}, {}, std::nullopt}}}));

  // The model is looked up at each load, so the same text now grades at 0.4 instead of 0.3.
  env_.set("ORV_MEMORY_EMBED_MODEL", "bge-small");
  auto other = load(R"({"entries": []})");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->floor, 0.4);
}

TEST_F(GoldenFileTest, RefusesWhatIsNotAGoldenFile) {
  // The array case holds the five fields in declaration order with fitting types, and is still
  // refused because only an object counts.
  const std::string_view invalid[] = {
      R"({"floor": 0.3})",                                             // no entries
      R"({"entries": [], "entries": []})",                             // a key twice
      R"({"entries": [{"id": "a", "expect": "x", "queries": []}]})",   // wrong type
      R"({"entries": [{"id": "a", "queries": []}]})",                  // entry without expect
      R"({"entries": []} trailing)",                                   // text after the object
      R"({"entries": [], "lenient": "yes"})",
      R"([0.3, 0.9, false, null, []])",                                // not an object
      "not json",
      "",
  };
  for (std::string_view text : invalid) {
    auto golden = load(text);
    ASSERT_FALSE(golden) << text;
    EXPECT_EQ(golden.error().message(), "golden file is not valid JSON") << text;
    // The chain must be longer than the fixed message, which shows that the reader's own reason is
    // kept beneath it.
    EXPECT_GT(golden.error().chain().size(), std::string("golden file is not valid JSON").size()) << text;
  }
  EXPECT_TRUE(load("\n {\"entries\": []} \t\r\n"));
}

TEST_F(GoldenFileTest, AFileThatCannotBeReadIsNotFound) {
  // The second path is the folder itself: it exists but cannot be read as a file, and gets the
  // same answer as a missing one.
  for (const std::filesystem::path& path : {dir_.path() / "missing.json", dir_.path()}) {
    auto golden = load_golden(path);
    ASSERT_FALSE(golden);
    EXPECT_EQ(golden.error().message(),
              "golden file not found: " + path.string() + " (run `mem retrieval-bench --init` to seed one)");
  }
}

TEST(GoldenFloor, SettingThenModelDefault) {
  // A setting counts only when its whole text is a finite number. "0.5x", " 0.5", "high" and "inf"
  // therefore fall back to the model's default, while "2" is kept, as no upper limit applies.
  const std::vector<std::tuple<std::optional<std::string_view>, std::string_view, double>> cases = {
      {std::nullopt, "all-MiniLM-L6-v2", 0.3}, {std::nullopt, "bge-small-en-v1.5", 0.4},
      {"0.25", "bge-small-en-v1.5", 0.25},     {"0.55", "all-MiniLM-L6-v2", 0.55},
      {"2", "all-MiniLM-L6-v2", 2.0},          {"high", "all-MiniLM-L6-v2", 0.3},
      {"0.5x", "other", 0.4},                  {" 0.5", "all-MiniLM-L6-v2", 0.3},
      {"inf", "all-MiniLM-L6-v2", 0.3},
  };
  for (const auto& [setting, model, want] : cases)
    EXPECT_DOUBLE_EQ(cosine_floor(setting, model), want) << setting.value_or("(unset)") << " " << model;
}

TEST_F(GoldenFileTest, SeedsOnceInKeyOrderAndNeverTouchesWhatIsThere) {
  const auto path = dir_.path() / ".orv" / "retrieval-golden.json";
  env_.set("ORV_MEMORY_COSINE_FLOOR", "0.25");
  env_.set("ORV_MEMORY_EMBED_MODEL", "bge-small");
  auto first = seed_golden(path);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  const std::string written = orv::testing::read_file(path);
  ASSERT_TRUE(written.ends_with("\n"));
  // The ordered form keeps the keys as they stand in the file; the plain json type would sort them
  // and hide a wrong order.
  const auto tree = nlohmann::ordered_json::parse(written);
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"floor", "pass_bar", "lenient", "note", "entries"}));
  EXPECT_EQ(tree["floor"], 0.25);
  EXPECT_EQ(tree["pass_bar"], 0.9);
  EXPECT_EQ(tree["lenient"], false);
  EXPECT_TRUE(tree["entries"].empty());
  const std::string note = tree["note"];
  EXPECT_NE(note.find(".orv/health-regressions.json"), std::string::npos);
  EXPECT_NE(note.find("mem health"), std::string::npos);
  EXPECT_TRUE(written.starts_with("{\n  \"floor\": 0.25,\n"));

  auto loaded = load_golden(path);
  ASSERT_TRUE(loaded) << loaded.error().chain();
  EXPECT_EQ(loaded->floor, 0.25);

  dir_.write(".orv/retrieval-golden.json", "mine");
  // What is there now is not even a golden file, yet it stays. The refusal to replace it is a
  // success holding false, not an error.
  auto again = seed_golden(path);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(orv::testing::read_file(path), "mine");

  // Without the setting the active model decides.
  env_.set("ORV_MEMORY_COSINE_FLOOR", nullptr);
  env_.set("ORV_MEMORY_EMBED_MODEL", "minilm");
  // A second path is needed, since seeding the first one again would only answer false.
  const auto other = dir_.path() / "other.json";
  ASSERT_TRUE(seed_golden(other));
  EXPECT_EQ(nlohmann::json::parse(orv::testing::read_file(other))["floor"], 0.3);
}

}  // namespace
}  // namespace orv::retrieval_bench
