// Generated front-matter values read back as the same strings through the
// skill files' own front-matter reader, quoted only where a plain scalar
// would not.
#include "skill_commands/frontmatter_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skill_commands/frontmatter.h"

namespace orv::skill_commands {
namespace {

struct Case {
  std::string value;
  bool plain;  // written as it stands
};

// Reads `line` as the only line of a front matter and answers key "k".
std::optional<std::string> read_back(const std::string& line) {
  auto front = parse_frontmatter_text("---\n" + line + "\n---\n");
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The
  // message is built only on failure, so error() is not asked of a good result.
  EXPECT_TRUE(front) << line << ": " << front.error().chain();
  if (!front) return std::nullopt;
  return front->text("k");
}

// Places the item alone between brackets. Text that splits in two, such as a bare a,b, gives no
// value and so fails the caller's comparison.
std::optional<std::string> read_back_item(const std::string& item) {
  auto front = parse_frontmatter_text("---\nk: [" + item + "]\n---\n");
  EXPECT_TRUE(front) << item << ": " << front.error().chain();
  if (!front) return std::nullopt;
  auto items = front->sequence_texts("k");
  if (!items || items->size() != 1) return std::nullopt;
  // The element is itself optional: an item that did not read as text stays empty here instead of
  // becoming "".
  return (*items)[0];
}

TEST(FrontMatterWriter, BlockValuesReadBackAndStayPlainWhenTheyCan) {
  // The cases from "123" on pass the checks on the text; they are quoted only because the parsed
  // value does not come back as a string.
  const std::vector<Case> cases = {
      {"Weekly report helper", true},
      {"back\\slash and \"inner\" quotes", true},
      {"café — ünïcode", true},
      {"50% off, {braces} and [brackets] inside", true},
      {"Imported markdown skill: x", false},
      {"ends with colon:", false},
      {"a #comment", false},
      {"#leading hash", false},
      {"'single", false},
      {"\"double", false},
      {"- dash item", false},
      {"[flow]", false},
      {"{map}", false},
      {"&anchor", false},
      {"*alias", false},
      {"!tag", false},
      {"|literal", false},
      {">folded", false},
      {"%directive", false},
      {"@at", false},
      {"`tick", false},
      {"line\nbreak", false},
      {"crlf\r\nline", false},
      {"tab\there", false},
      {" leading space", false},
      {"trailing space ", false},
      {"", false},
      {"123", false},
      {"1.5", false},
      {"0x1F", false},
      {"1e3", false},
      {"true", false},
      {"False", false},
      {"null", false},
      {"~", false},
      {".inf", false},
  };
  for (const Case& c : cases) {
    const std::string written = yaml_block_value(c.value);
    // Equality means no quotes were added, since the quoted form is at least two characters
    // longer.
    EXPECT_EQ(written == c.value, c.plain) << "[" << c.value << "] -> [" << written << "]";
    // An empty optional never equals a string, so a missing value is told apart from the "" case.
    EXPECT_EQ(read_back("k: " + written), c.value) << "[" << written << "]";
  }
}

TEST(FrontMatterWriter, FlowItemsQuoteFlowCharactersAndReadBack) {
  // "a{b}" is quoted here although the block writer leaves inner braces bare. "yes" stays plain
  // because the reader takes it as a string, unlike "true".
  const std::vector<Case> cases = {
      {"weekly-report", true}, {"two words", true}, {"a,b", false}, {"x]", false},
      {"[x", false},           {"a{b}", false},     {"a: b", false}, {"yes", true},
      {"true", false},         {"42", false},       {"", false},     {"say \"hi\"", true},
  };
  for (const Case& c : cases) {
    const std::string written = yaml_flow_item(c.value);
    EXPECT_EQ(written == c.value, c.plain) << "[" << c.value << "] -> [" << written << "]";
    EXPECT_EQ(read_back_item(written), c.value) << "[" << written << "]";
  }
  const std::vector<std::string> items{"linux", "a,b", "macos"};
  // Quoting is decided item by item: the comma in the middle item does not affect its neighbours.
  EXPECT_EQ(yaml_flow_items(items), R"(linux, "a,b", macos)");
  EXPECT_EQ(yaml_flow_items(std::vector<std::string>{}), "");
}

TEST(FrontMatterWriter, DoubleQuotedEscapesBackslashQuoteAndControls) {
  EXPECT_EQ(yaml_double_quoted(R"(Bash(git "x"), Read\Write)"), R"("Bash(git \"x\"), Read\\Write")");
  EXPECT_EQ(yaml_double_quoted("a\nb\tc\rd"), R"("a\nb\tc\rd")");
  EXPECT_EQ(yaml_double_quoted(std::string("\x01\x7f", 2)), R"("\x01\x7F")");
  // The space after \x01 ends the hex escape; without it the b and e of "bell" would be taken as
  // further hex digits.
  for (const std::string& value : {std::string(R"(Bash(git "x"), Read\Write)"), std::string("a\nb\tc\rd"),
                                  std::string("\x01 bell\x07"), std::string("")}) {
    EXPECT_EQ(read_back("k: " + yaml_double_quoted(value)), value);
  }
}

}  // namespace
}  // namespace orv::skill_commands
