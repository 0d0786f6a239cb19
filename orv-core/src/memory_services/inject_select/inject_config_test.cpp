// The inject policy file: its defaults, the strict reading that drops a
// broken file whole, the synonym merge and the once-only process slot.
#include "inject_select/inject_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::inject_select {
namespace {

using testing::TempDir;

// Policy texts are written to a temporary folder, loaded back as an InjectConfig and compared with
// a defaults record changed by hand in the expected keys. load_text does the writing and loading,
// and the record it returns owns its strings, so it outlives the folder. The slot case needs
// several files at once and goes through inject_config_path and inject_config instead, where the
// order of the calls decides which record stays.
InjectConfig load_text(std::string_view text) {
  TempDir dir;
  return load_inject_config(dir.write("inject-config.json", text));
}

// Written out by hand, because comparing with vocabulary::default_synonym_clusters() would only
// hold that function against itself. The order of clusters and of words matters: vector equality
// checks both.
std::vector<SynonymCluster> builtin() {
  return {
      {"child",
       {"kid", "kids", "child", "children", "son", "sons", "daughter", "daughters", "boy", "boys",
        "girl", "girls", "family", "families", "kiddos"}},
      {"pet", {"dog", "dogs", "puppy", "puppies", "pet", "pets", "cat", "cats"}},
      {"spouse", {"wife", "husband", "spouse", "partner"}},
  };
}

TEST(InjectConfig, DefaultsAreThePolicyOfAMissingFile) {
  TempDir dir;
  // Nothing was written to the folder, so the read gives no text and the loader returns before any
  // parsing.
  const InjectConfig c = load_inject_config(dir.path() / "inject-config.json");
  EXPECT_EQ(c.floor, 0.76);
  EXPECT_EQ(c.gap, 0.15);
  EXPECT_EQ(c.max_items, 4u);
  EXPECT_EQ(c.max_per_sub, 2u);
  EXPECT_EQ(c.max_total, 8u);
  EXPECT_EQ(c.scope_deny, (std::vector<std::string>{"skill", "workbench:"}));
  EXPECT_EQ(c.leak_needles,
            (std::vector<std::string>{"not in this conversation", "but that's a personal fact",
                                      "it's a preference? not really", "we should only include",
                                      "actually it's in the instructions",
                                      "could be useful for addressing"}));
  EXPECT_EQ(c.synonyms, builtin());
  EXPECT_EQ(c.topic_tags, (std::vector<std::string>{"IDENTITY", "PREF", "USER"}));
  EXPECT_EQ(c.bypass_margin, 0.0);
  EXPECT_EQ(c.topic_key_relevance, 0.85);
  EXPECT_EQ(c.profile_triggers,
            (std::vector<std::string>{"about me", "about myself", "who am i", "introduce me",
                                      "introduce myself", "my bio", "write my bio", "my background",
                                      "tell them about me", "describe me"}));
  EXPECT_TRUE(c.deny_patterns.empty());
  EXPECT_EQ(c.ide_floor_margin, 0.05);
  // The defaulted operator== covers every field, so a field added later is compared here even
  // without a line of its own above.
  EXPECT_EQ(c, InjectConfig::defaults());
}

TEST(InjectConfig, ValidFilesChangeOnlyTheKeysTheyGive) {
  // An absent "synonyms" key leaves an empty list, and merging into it appends the built-in
  // clusters in their own order, which is why the result equals the defaults.
  EXPECT_EQ(load_text("{}"), InjectConfig::defaults());
  EXPECT_EQ(load_text(" \t\r\n{}\n\n"), InjectConfig::defaults());

  InjectConfig floor_only = InjectConfig::defaults();
  floor_only.floor = 0.8;
  EXPECT_EQ(load_text(R"({"floor": 0.8})"), floor_only);

  InjectConfig gap_only = InjectConfig::defaults();
  gap_only.gap = 0.1;
  // An unknown key is skipped whatever its value is, and the keys after it are still read.
  EXPECT_EQ(load_text(R"({"unknown": [1, 2, 3], "gap": 0.1})"), gap_only);

  InjectConfig pair = InjectConfig::defaults();
  pair.floor = 0.8;
  pair.gap = 0.2;
  // Array values follow the order of FileConfig::fields, so 0.8 is floor and 0.2 is gap. A short
  // array leaves the remaining keys at their defaults.
  EXPECT_EQ(load_text("[0.8, 0.2]"), pair);

  // Integers stand for floats; every list replaces its default.
  const InjectConfig c = load_text(
      R"({"floor": 1, "max_items": 0, "max_total": 18446744073709551615, "scope_deny": [],
          "deny_patterns": ["secret project"], "leak_needles": [""]})");
  EXPECT_EQ(c.floor, 1.0);
  EXPECT_EQ(c.max_items, 0u);
  // 2^64 - 1 is the largest value the field can hold. A double cannot represent it exactly, so
  // this fails if the number takes a detour through one.
  EXPECT_EQ(c.max_total, 18446744073709551615u);
  EXPECT_TRUE(c.scope_deny.empty());
  EXPECT_EQ(c.deny_patterns, std::vector<std::string>{"secret project"});
  // The loader keeps an empty needle as written; it is is_denied that skips it.
  EXPECT_EQ(c.leak_needles, std::vector<std::string>{""});

  // All fourteen keys in array form, the last one set.
  const InjectConfig full =
      load_text(R"([0.7, 0.1, 5, 3, 9, ["a"], ["n"], [], ["T"], 0.02, 0.9, ["p"], ["d"], 0.07])");
  // The third to fifth values, 5, 3 and 9, go to max_items, max_per_sub and max_total.
  EXPECT_EQ(full.max_per_sub, 3u);
  EXPECT_EQ(full.topic_tags, std::vector<std::string>{"T"});
  EXPECT_EQ(full.ide_floor_margin, 0.07);
  // The eighth value is an empty cluster list, which the merge fills with the built-in ones.
  EXPECT_EQ(full.synonyms, builtin());
}

TEST(InjectConfig, AnyInvalidPartGivesTheDefaultsWhole) {
  // Several cases put a valid gap of 0.2 beside the broken part: a reader that kept the good keys
  // would return 0.2 instead of 0.15 and be caught. The long array has fifteen values, one more
  // than there are keys.
  const char* cases[] = {
      R"({"floor": "0.8"})",
      R"({"gap": 0.2, "max_items": -1})",
      R"({"gap": 0.2, "max_items": 2.5})",
      R"({"gap": 0.2, "scope_deny": null})",
      R"({"gap": 0.2, "floor": null})",
      R"({"gap": 0.2, "gap": 0.3})",
      R"({"gap": 0.2,})",
      R"({"gap": 0.2} x)",
      R"({"gap": 0.2}{})",
      R"({"scope_deny": ["a", 1]})",
      R"({"synonyms": [{"canonical": "pet"}]})",
      R"({"synonyms": [{"words": ["cat"]}]})",
      R"({"synonyms": [{"canonical": "pet", "words": [], "canonical": "cat"}]})",
      R"({"synonyms": [["pet"]]})",
      R"({"synonyms": null})",
      "[0.7, 0.1, 5, 3, 9, [], [], [], [], 0.02, 0.9, [], [], 0.07, 1]",
      "0.8",
      "\"text\"",
      "",
      "{\"deny_patterns\": [\"\xff\"]}",
  };
  for (const char* text : cases) EXPECT_EQ(load_text(text), InjectConfig::defaults()) << text;
}

TEST(InjectConfig, ConfiguredSynonymsExtendTheBuiltInClusters) {
  // "Dog" equals the built-in "dog" when ASCII case is ignored, so the configured spelling stays
  // and "dog" is not added. The other seven built-in words follow the two configured ones, giving
  // nine.
  const InjectConfig pet =
      load_text(R"({"synonyms": [{"canonical": "pet", "words": ["Dog", "hamster"], "note": 1}]})");
  // Has to be an ASSERT, since the lines below index into the list.
  ASSERT_EQ(pet.synonyms.size(), 3u);
  EXPECT_EQ(
      pet.synonyms[0],
      (SynonymCluster{
          "pet", {"Dog", "hamster", "dogs", "puppy", "puppies", "pet", "pets", "cat", "cats"}}));
  // Clusters the file does not name are appended after the configured ones, in built-in order.
  EXPECT_EQ(pet.synonyms[1].canonical, "child");
  EXPECT_EQ(pet.synonyms[2].canonical, "spouse");

  // The canonical word is matched byte for byte: "Pet" is a cluster of its own.
  const InjectConfig capital = load_text(R"({"synonyms": [["Pet", []]]})");
  std::vector<SynonymCluster> expected{{"Pet", {}}};
  // All three built-in clusters are expected after "Pet", the lower-case "pet" among them.
  for (SynonymCluster& c : builtin()) expected.push_back(c);
  EXPECT_EQ(capital.synonyms, expected);

  // An empty list cannot switch the built-in clusters off.
  EXPECT_EQ(load_text(R"({"synonyms": []})").synonyms, builtin());
}

// The slot is process-wide, so each case runs in a child process of its own.
void expect_in_child(const std::function<bool()>& check) {
  // A child's memory is lost to the parent, so the check's result travels back as the exit code, 0
  // for true.
  EXPECT_EXIT(std::exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(InjectConfigSlot, FilledOnceByTheFirstFiller) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // In the threadsafe style each child starts the test binary anew and runs this case from its
  // top, so the folder and files are set up again there before the check runs.
  TempDir dir;
  // The differing floors show which file filled the slot.
  dir.write("a/inject-config.json", R"({"floor": 0.8})");
  dir.write("b/inject-config.json", R"({"floor": 0.9})");
  dir.write("named.json", R"({"gap": 0.3})");

  expect_in_child([&] {
    testing::EnvGuard env;
    // The variable takes precedence over the folder, so a value inherited from the surrounding
    // environment would decide the result.
    env.set("ORV_INJECT_CONFIG", nullptr);
    inject_config_path(dir.path() / "a");
    // The once flag is already spent, so the loader does not run again and 0.9 is not read.
    inject_config_path(dir.path() / "b");
    return inject_config().floor == 0.8;
  });
  expect_in_child([&] {
    testing::EnvGuard env;
    env.set("ORV_INJECT_CONFIG", nullptr);
    // Merely reading the policy fills the slot with the defaults. A program must therefore call
    // inject_config_path before its first inject_config, or the file has no effect.
    const bool defaults = inject_config() == InjectConfig::defaults();
    inject_config_path(dir.path() / "a");
    return defaults && inject_config() == InjectConfig::defaults();
  });
  expect_in_child([&] {
    testing::EnvGuard env;
    env.set("ORV_INJECT_CONFIG", (dir.path() / "named.json").c_str());
    inject_config_path(dir.path() / "a");
    // The floor of 0.76 shows that the folder's file, with its 0.8, was not mixed into the named
    // one.
    return inject_config().gap == 0.3 && inject_config().floor == 0.76;
  });
  expect_in_child([&] {
    testing::EnvGuard env;
    // Present but empty still counts as set, so the folder's file with its 0.8 is passed over and
    // the defaults are installed.
    env.set("ORV_INJECT_CONFIG", "");
    inject_config_path(dir.path() / "a");
    return inject_config() == InjectConfig::defaults();
  });
}

}  // namespace
}  // namespace orv::inject_select
