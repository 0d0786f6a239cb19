// Parsing and reading of `mem library`: defaults, ids and sizes, the url
// option and positional, and arguments listed without help, through the whole
// command tree.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/mem_groups_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing::mem_groups;
using testing::Words;

// Each verb is parsed from its words into its own value type, and the tests read the fields back.
// The same idea takes different forms across the verbs: an id is an option in card and sync but a
// positional in show and remove, and a url is an option in add-text but a positional in add-url.
// The refusals swap these forms to prove that one verb does not accept the other's. The last test
// reads help text instead of values.
TEST(MemLibraryTree, VerbsWithOnlyTheirRequiredArgumentsTakeDefaults) {
  auto add = library<mem_library_cmd::Add>({"add", "./docs", "--recursive"});
  EXPECT_EQ(add.path, "./docs");
  EXPECT_TRUE(add.recursive);
  // One flag is given above so that these checks also show that `--recursive` sets no other flag.
  EXPECT_FALSE(add.watch || add.inject || add.no_cards);
  EXPECT_EQ(add.max_cards, 25u);
  auto card = library<mem_library_cmd::Card>({"card"});
  // Card and sync run without an id, so theirs is optional and absent here; show below always
  // holds one.
  EXPECT_FALSE(card.id);
  EXPECT_FALSE(card.force);
  EXPECT_EQ(card.max, 25u);
  auto match = library<mem_library_cmd::Match>({"match", "which contract?"});
  EXPECT_EQ(match.query, "which contract?");
  EXPECT_EQ(match.top_k, 3u);
  EXPECT_FALSE(match.json);
  auto show = library<mem_library_cmd::Show>({"show", "12"});
  EXPECT_EQ(show.id, 12);
  EXPECT_EQ(show.max_chars, 200000u);
  EXPECT_FALSE(show.section);
  EXPECT_FALSE(show.card || show.body || show.json);
  auto sync = library<mem_library_cmd::Sync>({"sync"});
  EXPECT_FALSE(sync.id);
  EXPECT_FALSE(sync.force || sync.no_cards || sync.json);
  EXPECT_TRUE(library<mem_library_cmd::List>({"list", "--json"}).json);
}

TEST(MemLibraryTree, IdsAndSizes) {
  EXPECT_EQ(library<mem_library_cmd::Card>({"card", "--id", "7"}).id, 7);
  // Ids are signed, so the parser accepts -2 when it is attached with `=`. It does not check that
  // such a document exists.
  EXPECT_EQ(library<mem_library_cmd::Sync>({"sync", "--id=-2", "--force"}).id, -2);
  EXPECT_EQ(library<mem_library_cmd::Remove>({"remove", "+9"}).id, 9);
  EXPECT_EQ(library<mem_library_cmd::Add>({"add", "a.pdf", "--max-cards", "+7"}).max_cards, 7u);
  // Zero cards is a valid request and must not fall back to the default of 25.
  EXPECT_EQ(library<mem_library_cmd::Add>({"add", "a.pdf", "--max-cards", "0"}).max_cards, 0u);
  auto show = library<mem_library_cmd::Show>({"show", "3", "--section", "Terms", "--max-chars", "10", "--body"});
  // The section is an optional text, so equality also proves that it was given.
  EXPECT_EQ(show.section, "Terms");
  EXPECT_EQ(show.max_chars, 10u);
  EXPECT_TRUE(show.body);

  struct Case {
    Words words;
    std::string_view needle;
  };
  // Apart from bad numbers, the rows use arguments that are valid elsewhere: `--id` works for card
  // but not for remove, and `--url` for add-text but not for add-url. The add-text row with a
  // title and a url lacks only the text file, so its message must name that option.
  const Case refused[] = {
      {{"add", "a.pdf", "--max-cards=-1"}, "invalid value '-1' for '--max-cards <MAX_CARDS>'"},
      {{"card", "--id", "1.5"}, "invalid value '1.5' for '--id <ID>'"},
      {{"remove"}, "<ID>"},
      {{"show"}, "<ID>"},
      {{"remove", "--id", "3"}, "unexpected argument '--id'"},
      {{"add-text", "--title", "T", "--url", "https://docs.example.com/d"}, "--text-file <TEXT_FILE>"},
      {{"add-url", "--url", "https://docs.example.com/d.pdf"}, "unexpected argument '--url'"},
      {{"add-text", "https://docs.example.com/d", "--title", "T", "--text-file", "f"}, "unexpected argument"},
      {{"list", "--json", "--json"}, "cannot be used multiple times"},
      {{"match"}, "<QUERY>"},
  };
  for (const auto& c : refused) {
    // The group name goes in front of each row, so `{"match"}` is sent as `library match` and
    // fails for want of a query.
    Words words{"library"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    expect_refused(words, c.needle);
  }
}

TEST(MemLibraryTree, UrlIsAnOptionInAddTextAndAPositionalInAddUrl) {
  // A lone `-` is accepted as a separate value, unlike a word such as `-1`, and is kept as plain
  // text; the parser itself reads nothing from standard input.
  auto text = library<mem_library_cmd::AddText>(
      {"add-text", "--title", "Spec", "--url", "https://docs.example.com/d", "--text-file", "-", "--no-cards"});
  EXPECT_EQ(text.title, "Spec");
  EXPECT_EQ(text.url, "https://docs.example.com/d");
  EXPECT_EQ(text.text_file, "-");
  EXPECT_TRUE(text.no_cards);
  EXPECT_FALSE(text.inject);
  auto url = library<mem_library_cmd::AddUrl>({"add-url", "https://docs.example.com/d.pdf", "--inject"});
  EXPECT_EQ(url.url, "https://docs.example.com/d.pdf");
  EXPECT_TRUE(url.inject);
  EXPECT_FALSE(url.no_cards);
}

TEST(MemLibraryTree, ArgumentsWithoutHelpAreListedByNameAlone) {
  std::string help = help_of({"library", "add-text", "--help"});
  // The newline right after the name proves that nothing follows it, neither a description nor
  // trailing spaces; the one in front proves that the flag starts its own line.
  EXPECT_TRUE(contains(help, "\n      --inject\n")) << help;
  EXPECT_TRUE(contains(help, "\n      --no-cards\n")) << help;
  EXPECT_TRUE(contains(help, "File containing the extracted text; `-` reads stdin"));
  std::string match = help_of({"library", "match", "--help"});
  EXPECT_TRUE(contains(match, "--top-k <TOP_K>")) << match;
  // An option without a description still has to show its default.
  EXPECT_TRUE(contains(match, "[default: 3]"));
  EXPECT_TRUE(contains(match, "\n      --json\n"));
  std::string group = help_of({"library", "--help"});
  EXPECT_TRUE(contains(group, "any client that wants \"which document is relevant\"")) << group;
}

}  // namespace
}  // namespace orv::cli
