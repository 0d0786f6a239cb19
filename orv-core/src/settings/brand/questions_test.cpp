// Tests of reading a brand's test questions, from text and from a real
// brand folder.
#include "brand/questions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "config/toml_record.h"
#include "support/temp_dir.h"

namespace orv::brand {
namespace {
namespace fs = std::filesystem;

// Checks question reading at three levels: the record reader's bare error, parsing from text, and
// loading from a folder on disk. The helper calls the record reader directly, so its messages lack
// the position text that parse_questions adds through describe. The refusal table relies on this
// to compare whole messages, while the folder test checks only the start and end of a parse error.
std::string error_of(std::string_view text) {
  auto r = config::toml_record::from_text<QuestionsFile>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string("<no error>") : r.error().message;
}

TEST(QuestionsRead, EntriesAndDefaults) {
  // The root key brand and the capitalised Text are both ignored: keys match by exact case, and
  // unknown ones are no error.
  auto file = parse_questions(R"(
brand = "acme"
[[question]]
text = "What are your opening hours?"
expect_any = ["9", "nine"]
expect_none = ["owner"]
Text = "ignored"
[[question]]
text = "Hi"
)");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->question,
            (std::vector<Question>{{"What are your opening hours?", {"9", "nine"}, {"owner"}},
                                   {"Hi", {}, {}}}));
  auto empty = parse_questions("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->question.empty());
  // A record may also be written as an array, its values taken in the order of fields(): "b" is
  // text, ["x"] is expect_any, ["y"] is expect_none, and the surplus 4 is ignored. The one-value
  // entry ["a"] is accepted too.
  auto positional = config::toml_record::from_text<QuestionsFile>(
      "question = [[\"a\"], [\"b\", [\"x\"], [\"y\"], 4]]\n");
  ASSERT_TRUE(positional.has_value()) << positional.error().message;
  EXPECT_EQ(positional->question[1], (Question{"b", {"x"}, {"y"}}));
}

TEST(QuestionsRead, RefusalTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[[question]]\nexpect_any = []\n", "missing field `text`"},
      {"[[question]]\ntext = \"q\"\nexpect_any = \"hello\"\n",
       "invalid type: string \"hello\", expected a sequence"},
      {"[[question]]\ntext = \"q\"\nexpect_none = [1]\n",
       "invalid type: integer `1`, expected a string"},
      {"[[question]]\ntext = 1.5\n", "invalid type: floating point `1.5`, expected a string"},
      {"[question]\ntext = \"q\"\n", "invalid type: map, expected a sequence"},
      {"question = [\"q\"]\n", "invalid type: string \"q\", expected struct Question"},
      {"question = [[]]\n", "invalid length 0, expected struct Question with 3 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
}

TEST(QuestionsLoad, FolderErrorsAndEntries) {
  const orv::testing::TempDir tmp;
  const fs::path brand = tmp.path();
  fs::create_directories(brand / "tests");
  const std::string path = (brand / "tests" / "questions.toml").string();
  // The stream is a temporary, so the text is flushed and the file closed before the next load;
  // each write replaces the earlier content.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };

  // The tests folder exists but the file does not, so the read itself fails.
  auto missing = load_questions(brand);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), path + ": No such file or directory");

  write("title = \"no questions\"\n");
  auto none = load_questions(brand);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), path + ": no [[question]] entries");

  write("[[question]]\nexpect_any = [\"x\"]\n");
  auto bad = load_questions(brand);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with(path + ": TOML parse error at line 1"))
      << bad.error().message();
  EXPECT_TRUE(bad.error().message().ends_with("\nmissing field `text`"));

  write("[[question]]\ntext = \"hello\"\n");
  auto good = load_questions(brand);
  ASSERT_TRUE(good.has_value()) << good.error().message();
  EXPECT_EQ(*good, (std::vector<Question>{Question{"hello", {}, {}}}));
}

}  // namespace
}  // namespace orv::brand
