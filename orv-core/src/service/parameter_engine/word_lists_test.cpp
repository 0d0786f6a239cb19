// Tests of the word lists: ASCII pieces, white-space words, the keyword and
// capability collectors at their limits, memory lines and word removal.
#include "parameter_engine/word_lists.h"

#include <gtest/gtest.h>

#include "util/json_instances.h"

namespace orv::parameter_engine {
namespace {

using Words = std::vector<std::string>;

TEST(WordLists, AsciiPiecesAndWords) {
  EXPECT_EQ(query_words("read my-file.txt"), (Words{"read", "my", "file", "txt"}));
  EXPECT_EQ(query_words("a  b"), (Words{"a", "", "b"}));
  EXPECT_EQ(query_words("Files!"), (Words{"files", ""}));
  EXPECT_EQ(split_ascii_words("naïve"), (Words{"na", "ve"}));

  const auto words = white_space_words(" a\tb\nc\vd\fe\rf\u00a0g\u2003h\u3000i  ");
  EXPECT_EQ(Words(words.begin(), words.end()),
            (Words{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  EXPECT_TRUE(white_space_words(" \t\n").empty());
}

TEST(WordLists, KeywordsAndCapabilities) {
  EXPECT_EQ(collect_keywords("find with server docs about kafka runtime internals today"),
            (Words{"docs", "about", "kafka", "runtime", "internals"}));
  // Five kept words at most, though more than five words were looked at.
  EXPECT_EQ(collect_keywords("a bb docs about kafka ccc runtime internals"),
            (Words{"docs", "about", "kafka", "runtime", "internals"}));
  EXPECT_EQ(query_keywords("a b c d e kafka streams"), (Words{"kafka", "streams"}));
  EXPECT_EQ(collect_keywords("Find With SERVER four"), (Words{"Find", "With", "SERVER", "four"}));
  EXPECT_TRUE(collect_keywords("suggest recommend abc").empty());

  EXPECT_EQ(capability_words("search the web api"), (Words{"search", "web", "api"}));
  EXPECT_TRUE(capability_words("Search the WEB api, file.").empty());
  EXPECT_EQ(collect_capabilities("memory browser database automation integration memory"),
            (Words{"memory", "browser", "database", "automation", "integration", "memory"}));
}

TEST(WordLists, MemoryLines) {
  const auto hits = nlohmann::json::parse(R"([
    {"path": "notes/a.md", "text": "  first line  \nsecond"},
    {"text": "no path\r\nmore"},
    {"path": 7, "text": "path not text"},
    {"path": "blank.md", "text": "   \nlater"},
    {"path": "none.md"},
    {"path": "num.md", "text": 5},
    "not an object"
  ])");
  const std::vector<nlohmann::json> list(hits.begin(), hits.end());
  EXPECT_EQ(memory_lines(list),
            (Words{"- [notes/a.md] first line", "- [?] no path", "- [?] path not text"}));
  EXPECT_TRUE(memory_lines({}).empty());
}

TEST(WordLists, RemoveWord) {
  Words words{"Docs", "docs,", "DOCS", "keep", "docs", "Ünï", "ÜNÏ"};
  remove_word(words, "docs");
  EXPECT_EQ(words, (Words{"docs,", "keep", "Ünï", "ÜNÏ"}));
  remove_word(words, "ünï");
  EXPECT_EQ(words, (Words{"docs,", "keep"}));
  Words empty;
  remove_word(empty, "x");
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace orv::parameter_engine
