// Tests of the JSON text reader and writer: document order, duplicate keys,
// the place of every failure, the strict array form in both forms, the JSON
// syntax errors, numbers, any-value members, and writing in declared order.
#include "config/json_record.h"

#include <gtest/gtest.h>

#include <map>

#include "support/json_forms.h"

namespace orv::config::json_record {
namespace {

using records::testing::Case;
using records::testing::expect_outcomes;
using records::testing::outcome;

// Test record with a different presence rule for each field. Reading `{"id": "a"}` succeeds, so in
// object form just `id` must be there; in array form the item of `score` must be there too, though
// it may be null.
struct Item {
  static constexpr std::string_view kName = "Item";
  static constexpr bool kStrictArray = true;
  std::string id;
  std::optional<double> score;
  std::int64_t n = 7;
  std::optional<std::string> note;
  // The call order is a contract: it gives each member its index in the array form (`id` 0,
  // `score` 1, `n` 2, `note` 3) and its place in written output. Reordering the calls breaks the
  // array cases and the exact text in the writing test.
  void fields(auto& f) {
    f.required("id", id);
    f.item_required("score", score);
    f("n", n);
    f("note", note);
  }
  friend bool operator==(const Item&, const Item&) = default;
};

// Nothing in Bag is required, so a case can give one key, such as `{"small": -1}`, and fail on
// that member alone instead of on a missing field.
struct Bag {
  static constexpr std::string_view kName = "Bag";
  static constexpr bool kStrictArray = true;
  // A plain json member can hold null as a value, while the optional one below turns null into no
  // value. The two stand side by side so that tests can tell these readings apart.
  nlohmann::json any;
  std::optional<nlohmann::json> maybe;
  std::map<std::string, std::int32_t> counts;
  std::vector<std::string> words;
  std::uint32_t small = 0;
  std::optional<std::size_t> width;
  std::vector<Item> items;
  void fields(auto& f) {
    f("any", any);
    f("maybe", maybe);
    f("counts", counts);
    f("words", words);
    f("small", small);
    // Reading through `usize` makes range failures say "expected usize"; the plain call for
    // `small` names the fixed width, u32.
    f.usize("width", width);
    f("items", items);
  }
  friend bool operator==(const Bag&, const Bag&) = default;
};

// Stands in the parsed column of a case when there is no value to read, because parsing failed
// before the record reader could run.
constexpr const char* kParseError = "<parse error>";

// Parsed-value outcome for texts that nlohmann refuses to parse.
template <class T>
std::string parsed_outcome(std::string_view text) {
  // The catch takes the base class of nlohmann's exceptions, so a number too large for a double,
  // like `1e999`, gives the same outcome as a plain syntax error.
  try {
    return outcome(records::testing::from_parsed<T>(text));
  } catch (const nlohmann::json::exception&) {
    return kParseError;
  }
}

void expect_item_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All cases share the two checks below, so the trace is what tells which JSON text a failure
    // belongs to.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parsed_outcome<Item>(c.json), c.parsed);
    EXPECT_EQ(outcome(read_text<Item>(c.json)), c.text);
  }
}

TEST(JsonRecord, ObjectsInBothForms) {
  // Each case lists the text, the outcome from the parsed value, and the outcome from reading the
  // text directly. A scalar is placed at its last character: in `{"id": 5}` the 5 is character 8.
  // A missing field is placed at the closing brace, and a duplicate at the closing quote of the
  // second key, before its value is read.
  expect_item_outcomes({
      {R"({"id": 5})", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 8"},
      // An array or object is named before it is read: the place is just before it.
      {R"({"id": {}})", "invalid type: map, expected a string",
       "invalid type: map, expected a string at line 1 column 7"},
      {R"({"n": 1})", "missing field `id`", "missing field `id` at line 1 column 8"},
      {"{\n  \"n\": 1\n}", "missing field `id`", "missing field `id` at line 3 column 1"},
      {"{\n  \"id\": \"x\",\n  \"n\": 1.5\n}", "invalid type: floating point `1.5`, expected i64",
       "invalid type: floating point `1.5`, expected i64 at line 3 column 10"},
      // Text: document order; parsed value: sorted keys.
      {R"({"n": "x", "id": 5})", "invalid type: integer `5`, expected a string",
       "invalid type: string \"x\", expected i64 at line 1 column 9"},
      // A key of the record given twice: the parsed value holds the last one.
      {R"({"id": "a", "id": "b"})", "<ok>", "duplicate field `id` at line 1 column 16"},
      {R"({"id": "a", "n": 1, "n" : 2})", "<ok>", "duplicate field `n` at line 1 column 24"},
      // Undeclared keys are skipped whatever their value, twice included; case counts.
      {R"({"ID": 5, "x": {"deep": [1, {"y": null}]}, "x": 1, "id": "a"})", "<ok>", "<ok>"},
      {R"({"Id": "a"})", "missing field `id`", "missing field `id` at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected struct Item",
       "invalid type: integer `5`, expected struct Item at line 1 column 1"},
      {"null", "invalid type: null, expected struct Item",
       "invalid type: null, expected struct Item at line 1 column 4"},
      {R"("id")", "invalid type: string \"id\", expected struct Item",
       "invalid type: string \"id\", expected struct Item at line 1 column 4"},
  });
  // Keys come in another order than declared, the integer 2 is taken for a double, and a null
  // `note` reads as absent.
  auto item = read_text<Item>(R"({"note": null, "n": -3, "id": "a", "score": 2})");
  ASSERT_TRUE(item.has_value()) << item.error().message();
  EXPECT_EQ(*item, (Item{"a", 2.0, -3, std::nullopt}));
  // The parsed value cannot report the repeated key, since nlohmann has already replaced "a" with
  // "b" when the record is read.
  auto last = records::testing::from_parsed<Item>(R"({"id": "a", "id": "b"})");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->id, "b");
}

TEST(JsonRecord, StrictArrayForm) {
  // Two items are enough, as `["a", null]` shows, although the length message names all 4
  // elements. With five items the two forms differ: a parsed array knows its length and reports 5,
  // while the text reader stops at the first character of the extra item, column 18.
  expect_item_outcomes({
      {R"(["a", null])", "<ok>", "<ok>"},
      {R"(["a", 1, 2, "x"])", "<ok>", "<ok>"},
      {R"([])", "invalid length 0, expected struct Item with 4 elements",
       "invalid length 0, expected struct Item with 4 elements at line 1 column 2"},
      // `score` may be null but its item must be there.
      {R"(["a"])", "invalid length 1, expected struct Item with 4 elements",
       "invalid length 1, expected struct Item with 4 elements at line 1 column 5"},
      {R"([5])", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"(["a", 1, 2, "x", 5])", "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 18"},
      {R"(["a", 1, 2, "x",])", kParseError, "trailing comma at line 1 column 17"},
      {R"(["a", 1,])", kParseError, "trailing comma at line 1 column 9"},
      // An item error comes before the length check.
      {R"(["a", "s", 2, "x", 5])", "invalid type: string \"s\", expected f64",
       "invalid type: string \"s\", expected f64 at line 1 column 9"},
  });
  // The array may stop before its optional tail: three items fill `id`, `score` and `n`, and
  // `note` stays empty. The null keeps the place of `score` so that 4 lands in `n`.
  auto item = read_text<Item>(R"(["a", null, 4])");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(*item, (Item{"a", std::nullopt, 4, std::nullopt}));
}

TEST(JsonRecord, SyntaxErrors) {
  // Every text here is refused by nlohmann, so the parsed column is the same throughout and the
  // cases pin down the message and place of the text reader. At the end of input the column is the
  // number of characters read: 0 for the empty text, 1 for `[`, 10 for `{"id": "a"`.
  expect_item_outcomes({
      {"", kParseError, "EOF while parsing a value at line 1 column 0"},
      {"[", kParseError, "EOF while parsing a list at line 1 column 1"},
      {R"({"id": "a"} x)", kParseError, "trailing characters at line 1 column 13"},
      {R"({"id": "a")", kParseError, "EOF while parsing an object at line 1 column 10"},
      {R"({"id" "a"})", kParseError, "expected `:` at line 1 column 7"},
      {R"({id: 1})", kParseError, "key must be a string at line 1 column 2"},
      {R"({"id": "a",})", kParseError, "trailing comma at line 1 column 12"},
      {R"({"id": "a" "n": 1})", kParseError, "expected `,` or `}` at line 1 column 12"},
      {R"({"id": "a\qb"})", kParseError, "invalid escape at line 1 column 11"},
      {"{\"id\": \"a\tb\"}", kParseError,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 10"},
      {"{\"id\": \"\xff\"}", kParseError, "invalid unicode code point at line 1 column 9"},
      {R"({"id": "\ud83d"})", kParseError, "lone leading surrogate in hex escape at line 1 column 14"},
      {R"({"id": "a", "n": 01})", kParseError, "invalid number at line 1 column 19"},
      {R"({"id": "a", "n": 1e999})", kParseError, "number out of range at line 1 column 22"},
      {R"({"id": "a", "n": nul})", kParseError, "expected ident at line 1 column 21"},
      // An undeclared key's value is still checked.
      {R"({"x": [1 2], "id": "a"})", kParseError, "expected `,` or `]` at line 1 column 10"},
  });
  // The nesting sits under an undeclared key, so this shows that the depth limit also holds for
  // values that are skipped. Just the start of the message is compared, which leaves the exact
  // column open.
  std::string deep = R"({"x": )" + std::string(200, '[') + std::string(200, ']') + R"(, "id": "a"})";
  EXPECT_TRUE(outcome(read_text<Item>(deep)).starts_with("recursion limit exceeded at line 1"));
  std::string fine = R"({"x": )" + std::string(100, '[') + std::string(100, ']') + R"(, "id": "a"})";
  EXPECT_EQ(outcome(read_text<Item>(fine)), "<ok>");
  // The outer object is level 1: 127 levels read, 128 do not.
  const auto nested = [](std::size_t arrays) {
    return R"({"x": )" + std::string(arrays, '[') + std::string(arrays, ']') + R"(, "id": "a"})";
  };
  // Both sides of the limit are tested, so a limit moved by one in either direction fails: 126
  // arrays inside the object make 127 levels, and 127 arrays make 128.
  EXPECT_EQ(outcome(read_text<Item>(nested(126))), "<ok>");
  EXPECT_TRUE(outcome(read_text<Item>(nested(127))).starts_with("recursion limit exceeded at line 1"));
}

TEST(JsonRecord, StringsAndNumbers) {
  // The key is written with an escape, so it must be decoded to `id` before it is matched with the
  // declared names. The surrogate pair d83d de00 must become one code point, U+1F600, which is
  // four bytes in UTF-8. The number is the lowest i64, whose magnitude does not fit in a positive
  // i64.
  auto escaped = read_text<Item>(R"({"\u0069d": "a\u0062\n\"\/\ud83d\ude00", "n": -9223372036854775808})");
  ASSERT_TRUE(escaped.has_value()) << escaped.error().message();
  EXPECT_EQ(escaped->id, "ab\n\"/\xF0\x9F\x98\x80");
  EXPECT_EQ(escaped->n, std::numeric_limits<std::int64_t>::min());

  // The first number is one above the i64 maximum: it starts at column 18 and its 19 digits end at
  // column 36. A number written with a point or exponent is refused for an integer field even when
  // its value is whole, and `1e3` is named as `1000.0`. A double field takes integers beyond the
  // i64 range.
  expect_outcomes<Item>({
      {R"({"id": "a", "n": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 36"},
      {R"({"id": "a", "n": 3.0})", "invalid type: floating point `3.0`, expected i64",
       "invalid type: floating point `3.0`, expected i64 at line 1 column 20"},
      {R"({"id": "a", "n": 1e3})", "invalid type: floating point `1000.0`, expected i64",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 20"},
      {R"({"id": "a", "n": true})", "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected i64 at line 1 column 21"},
      {R"({"id": "a", "score": 18446744073709551615})", "<ok>", "<ok>"},
      {R"({"id": "a", "score": "1"})", "invalid type: string \"1\", expected f64",
       "invalid type: string \"1\", expected f64 at line 1 column 24"},
  });
}

TEST(JsonRecord, AnyValuesListsAndMaps) {
  // The `items` list mixes both record forms, an object and an array, so the form is chosen for
  // each element and not once for the list.
  const auto bag = records::testing::read_both<Bag>(
      R"({"any": {"b": [1, 2.5, "x"], "a": true}, "maybe": 0, "counts": {"z": 1, "a": -2},
          "words": ["w"], "small": 4294967295, "width": 3, "items": [{"id": "a"}, ["b", null]]})");
  // The expected text has its keys in the other order; nlohmann's default objects are sorted by
  // key, so equality does not depend on the order in the text.
  EXPECT_EQ(bag.any, nlohmann::json::parse(R"({"a": true, "b": [1, 2.5, "x"]})"));
  EXPECT_EQ(bag.maybe, nlohmann::json(0));
  EXPECT_EQ(bag.counts, (std::map<std::string, std::int32_t>{{"a", -2}, {"z", 1}}));
  // This is the largest u32. The failure list below has 4294967296, one more, so the two together
  // fix the upper bound.
  EXPECT_EQ(bag.small, 4294967295u);
  EXPECT_EQ(bag.width, 3u);
  ASSERT_EQ(bag.items.size(), 2u);
  EXPECT_EQ(bag.items[1].id, "b");

  // Null is a value of `any`, and none for the optional one.
  const auto nulls = records::testing::read_both<Bag>(R"({"any": null, "maybe": null})");
  EXPECT_TRUE(nulls.any.is_null());
  EXPECT_FALSE(nulls.maybe.has_value());
  // Map keys are data and not declared fields, so a repeated key is no "duplicate field" failure
  // here: the last value wins.
  EXPECT_EQ(records::testing::read_both<Bag>(R"({"counts": {"a": 1, "a": 2}})").counts.at("a"), 2);

  // "Invalid type" means the wrong kind of value, and "invalid value" an integer outside the range
  // of the member. An array is placed just before its bracket (column 11 for `counts`), a string
  // at its closing quote (column 13 for `words`).
  expect_outcomes<Bag>({
      {R"({"counts": []})", "invalid type: sequence, expected a map",
       "invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"words": "w"})", "invalid type: string \"w\", expected a sequence",
       "invalid type: string \"w\", expected a sequence at line 1 column 13"},
      {R"({"words": [1]})", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"small": -1})", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"small": 4294967296})", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"width": -3})", "invalid value: integer `-3`, expected usize",
       "invalid value: integer `-3`, expected usize at line 1 column 12"},
      // A nested failure keeps its own place.
      {"{\"items\": [\n  {\"id\": \"a\"},\n  {\"n\": 2}\n]}", "missing field `id`",
       "missing field `id` at line 3 column 10"},
      {R"({"items": [null]})", "invalid type: null, expected struct Item",
       "invalid type: null, expected struct Item at line 1 column 15"},
  });
}

TEST(JsonRecord, ParsedValueInsideText) {
  // The spaces before the value count towards the column, and the comma after it is no error,
  // because one value is read from the cursor and not the whole text. The closing brace is
  // character 19, which is the place reported although the bad 2 is at 18.
  Cursor cursor(R"(  {"n": 1, "id": 2} ,)");
  auto item = read_parsed_at<Item>(cursor);
  ASSERT_FALSE(item.has_value());
  // Sorted keys, as a parsed value is read; placed just past the value.
  EXPECT_EQ(error_text(item.error()), "invalid type: integer `2`, expected a string at line 1 column 19");

  // `read_text` refuses this same text as a duplicate field; reading through a parsed value keeps
  // the last one instead.
  Cursor good(R"({"id": "a", "id": "b"})");
  auto last = read_parsed_at<Item>(good);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->id, "b");
}

TEST(JsonRecord, WritesDeclaredOrderAndReadsBack) {
  const Item item{"a", std::nullopt, 3, "x"};
  // An empty optional is written as null and not left out. The exact text also checks the order:
  // sorted keys would put `n` and `note` before `score`.
  EXPECT_EQ(to_json(item).dump(), R"({"id":"a","score":null,"n":3,"note":"x"})");
  records::testing::expect_round_trip(item);

  // `maybe` and `small` keep their defaults, so the round trip covers unset members as well as
  // filled ones. The score 0.25 is exact in binary, so comparing doubles for equality is sound
  // here.
  Bag bag;
  bag.any = nlohmann::json::parse(R"({"k": [null, 1.5]})");
  bag.counts = {{"b", 1}, {"a", 2}};
  bag.words = {"x", "y"};
  bag.width = 9;
  bag.items = {item, Item{"b", 0.25, -1, std::nullopt}};
  records::testing::expect_round_trip(bag);
}

}  // namespace
}  // namespace orv::config::json_record
