// Reading and seeding the inject golden file in a temporary folder.
#include "memory_bench/inject_golden.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::memory_bench {
namespace {

namespace fs = std::filesystem;
using records::InjectGolden;

// Checks both directions of the golden file against real files, with a fresh temporary folder for
// each test. This text is compared byte for byte with what the seeder writes, so a change to the
// starter cases, the key order or the indentation has to be made here too. The load tests cover
// defaults and the two kinds of failure; the template tests cover seeding, refusal to overwrite
// and a parent that can't be a folder.
constexpr std::string_view kStarter = R"({
  "floor": 0.76,
  "gap": 0.15,
  "max_items": 4,
  "recall_bar": 0.9,
  "must_inject": [
    {
      "q": "what's my dog's name",
      "expect": [
        "EDIT-ME: your pet's name"
      ]
    },
    {
      "q": "do I have children",
      "expect": [
        "EDIT-ME: a word from a family fact"
      ]
    },
    {
      "q": "am I married",
      "expect": [
        "EDIT-ME: a word from the answer"
      ]
    },
    {
      "q": "what's my name",
      "expect": [
        "EDIT-ME: your name"
      ]
    },
    {
      "q": "where do I live",
      "expect": [
        "EDIT-ME: your city"
      ]
    },
    {
      "q": "how do I take my coffee",
      "expect": [
        "EDIT-ME: a word from a preference"
      ]
    },
    {
      "q": "am I married with kids? what is my dog's name? how do I take my coffee?",
      "expect": [
        "EDIT-ME: family word",
        "EDIT-ME: pet name",
        "EDIT-ME: coffee word"
      ]
    }
  ],
  "must_be_silent": [
    {
      "q": "what's my blood type"
    },
    {
      "q": "what's my favorite movie"
    },
    {
      "q": "what's my shoe size"
    }
  ],
  "must_not_leak": [
    {
      "q": "tell me about myself",
      "forbid": [
        "EDIT-ME: forbidden fragment"
      ]
    }
  ]
})";

TEST(InjectGoldenLoad, AnEmptyObjectReadsAsTheDefaults) {
  const testing::TempDir dir;
  // No key is required at the top level: missing numbers take the record's defaults and missing
  // lists are empty.
  auto golden = load_inject_golden(dir.write("g.json", "{}"));
  ASSERT_TRUE(golden) << golden.error().chain();
  EXPECT_EQ(golden->floor, 0.76);
  EXPECT_EQ(golden->gap, 0.15);
  EXPECT_EQ(golden->max_items, 4u);
  EXPECT_EQ(golden->recall_bar, 0.9);
  EXPECT_TRUE(golden->must_inject.empty());
  EXPECT_TRUE(golden->must_be_silent.empty());
  EXPECT_TRUE(golden->must_not_leak.empty());
}

TEST(InjectGoldenLoad, ReadAndParseFailuresKeepTheirCause) {
  const testing::TempDir dir;
  const fs::path missing = dir.path() / "none.json";
  auto absent = load_inject_golden(missing);
  ASSERT_FALSE(absent);
  // The chain puts the context first and the system's reason after it, joined by ": ".
  EXPECT_EQ(absent.error().chain(), "read golden file " + missing.string() + ": No such file or directory");

  // \xe9 is é in Latin-1, but in UTF-8 it opens a multi-byte sequence that the closing quote
  // breaks off. The failure is therefore reported as a read error, before any JSON parsing.
  auto latin1 = load_inject_golden(dir.write("latin1.json", "{\"floor\": 0.5, \"x\": \"caf\xe9\"}"));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message(), "read golden file " + (dir.path() / "latin1.json").string());
  ASSERT_EQ(latin1.error().causes().size(), 1u);

  // In order: a cut-off object, a case without "expect", one without "forbid", a repeated key, a
  // string where a number belongs, and text after the object. Each gives the same outer message
  // with one cause below it.
  for (const char* text : {"{", R"({"must_inject": [{"q": "x"}]})", R"({"must_not_leak": [{"q": "x"}]})",
                           R"({"floor": 0.5, "floor": 0.6})", R"({"gap": "wide"})", "{} trailing"}) {
    auto bad = load_inject_golden(dir.write("bad.json", text));
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message(), "inject-golden file is not valid JSON") << text;
    EXPECT_EQ(bad.error().causes().size(), 1u) << text;
  }
  auto no_expect = load_inject_golden(dir.write("bad.json", R"({"must_inject": [{"q": "x"}]})"));
  EXPECT_TRUE(no_expect.error().chain().find("missing field `expect`") != std::string::npos)
      << no_expect.error().chain();
}

TEST(InjectGoldenTemplate, SeedsTheStarterOnceAndNeverTouchesWhatExists) {
  const testing::TempDir dir;
  // Neither "deep" nor ".orv" exists yet, so the seeder has to create two levels of folders.
  const fs::path path = dir.path() / "deep" / ".orv" / "inject-golden.json";
  auto first = inject_golden_template(path);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_TRUE(*first);
  EXPECT_EQ(testing::read_file(path), kStarter);
  auto back = load_inject_golden(path);
  ASSERT_TRUE(back) << back.error().chain();
  // Round trip: reading the seeded file gives back the record it was written from.
  EXPECT_EQ(*back, starter_inject_golden());

  auto second = inject_golden_template(path);
  // An occupied path is a successful result holding false, not an error, so the two checks are
  // separate.
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_FALSE(*second);
  EXPECT_EQ(testing::read_file(path), kStarter);

  const fs::path invalid = dir.write("invalid.json", "not json");
  const fs::path folder = dir.path() / "a-folder";
  fs::create_directories(folder);
  // Only existence matters: the contents are not parsed, so invalid JSON and a folder are treated
  // alike.
  for (const fs::path& taken : {invalid, folder}) {
    auto r = inject_golden_template(taken);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_FALSE(*r) << taken;
  }
  EXPECT_EQ(testing::read_file(invalid), "not json");
  // Shows that nothing was placed inside the folder either.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(InjectGoldenTemplate, AFolderThatCannotBeMadeIsTheWritesError) {
  const testing::TempDir dir;
  const fs::path blocker = dir.write("blocker", "a file, not a folder");
  // A regular file stands where the parent folder would go, so creating folders fails. That error
  // is not returned; the one from the write, starting with "writing ", is.
  auto r = inject_golden_template(blocker / "inject-golden.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("writing ")) << r.error().chain();
  EXPECT_EQ(testing::read_file(blocker), "a file, not a folder");
}

}  // namespace
}  // namespace orv::memory_bench
