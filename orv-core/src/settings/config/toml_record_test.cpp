// Tests of the record reader: key matching, defaults, the array form, nested
// records, lists and maps, enums, JSON values, the error texts with their
// positions, and the guard that keeps text the TOML library would crash on
// away from it.
#include "config/toml_record.h"

#include <gtest/gtest.h>

#include <random>

#include "util/json_instances.h"

namespace orv::config::toml_record {

enum class Level { Low, High };
// The `Level` argument is unnamed and unused: its type alone picks the overload. The strings stand
// in the order of the enumerators, `low` for `Low` and `high` for `High`, and the tests rely on
// that pairing. Their order also shows in the error text, "expected one of `low`, `high`", so a
// new enumerator needs its string at the same index.
constexpr std::array<std::string_view, 2> variant_names(Level) { return {"low", "high"}; }
constexpr std::string_view enum_name(Level) { return "Level"; }

namespace {

// The order of the members matters twice. The tests build expected values with positional braces
// such as `Inner{"b", 3, "n"}`, and the array form fills members in the order `fields` names them.
// Moving `weight` before `id` in either place changes what those tests mean.
struct Inner {
  static constexpr std::string_view kName = "Inner";
  std::string id;
  std::int32_t weight = 10;
  std::optional<std::string> note;
  // `f` is a template parameter, so the record lists its keys once for whatever visitor is passed
  // in. `required` makes an absent key an error, "missing field `id`", while a plain call leaves
  // the member at its initializer: 10 for `weight`, none for `note`.
  void fields(auto& f) {
    f.required("id", id);
    f("weight", weight);
    f("note", note);
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Each member has a different target type, so the range checks and the type names in the error
// texts can be tested one by one. No key is required, which is why an empty array or a bare date
// can still produce a complete record.
struct Settings {
  static constexpr std::string_view kName = "Settings";
  bool on = true;
  std::uint16_t port = 80;
  std::uint32_t cap = 3;
  std::uint64_t big = 1;
  std::size_t budget = 5;
  std::string label = "x";
  void fields(auto& f) {
    f("on", on);
    f("port", port);
    f("cap", cap);
    f("big", big);
    // `std::size_t` may be the very type that `std::uint64_t` names, so overloads could not tell
    // `budget` from `big`. The separate call is what lets the error say `usize` here and `u64`
    // there.
    f.usize("budget", budget);
    f("label", label);
  }
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct Root {
  static constexpr std::string_view kName = "Root";
  // The optional tells an absent table from one that is present with default values: `settings =
  // []` gives a `Settings` equal to `Settings{}`, while empty text gives none.
  std::optional<Settings> settings;
  std::vector<Inner> items;
  std::map<std::string, Inner> named;
  std::unordered_map<std::string, std::string> tags;
  std::optional<std::vector<std::string>> list;
  std::optional<Level> level;
  double ratio = 0.5;
  void fields(auto& f) {
    f("settings", settings);
    f("items", items);
    f("named", named);
    f("tags", tags);
    f("list", list);
    f("level", level);
    f("ratio", ratio);
  }
};

// `kTableOnly` turns off both other ways to fill a record: `[["a"]]` is refused as a sequence, and
// a date is refused as a map, though `a` is not required and would otherwise keep its default.
struct Boxed {
  static constexpr std::string_view kName = "Boxed";
  static constexpr bool kTableOnly = true;
  std::string a;
  void fields(auto& f) { f("a", a); }
};
// Both limits bear on the array form. `kMinArray` asks for two elements although `b` is optional,
// so `["a"]` fails with length 1. `kRefuseLongArray` makes `["a", "b", "c"]` fail with length 3,
// where `Inner` would drop the surplus.
struct Exact {
  static constexpr std::string_view kName = "Exact";
  static constexpr std::size_t kMinArray = 2;
  static constexpr bool kRefuseLongArray = true;
  std::string a;
  std::optional<std::string> b;
  void fields(auto& f) {
    f.required("a", a);
    f("b", b);
  }
};
struct Holder {
  static constexpr std::string_view kName = "Holder";
  std::vector<Boxed> boxed;
  std::vector<Exact> exact;
  std::optional<Inner> inner;
  void fields(auto& f) {
    f("boxed", boxed);
    f("exact", exact);
    f("inner", inner);
  }
};

// Calling `error()` on a result that holds a value breaks its precondition, so a success returns a
// marker text instead. The caller's comparison then fails as well and prints the input that was
// wrongly accepted.
std::string error_of(auto result) {
  EXPECT_FALSE(result.has_value());
  return result ? std::string("<no error>") : result.error().message;
}

TEST(TomlRecord, KeysDefaultsAndNesting) {
  auto root = from_text<Root>(R"(
unknown = { deep = [1, { x = 2 }] }
ratio = 2
list = []
tags = { b = "2", a = "1" }
level = "high"

[settings]
port = 65535
Label = "wrong case: ignored"

[[items]]
id = "first"
extra = true

[[items]]
id = "second"
weight = -5
note = ""

[named.zed]
id = "z"
[named.alpha]
id = "a"
)");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  ASSERT_TRUE(root->settings.has_value());
  // Starting from a default record and changing just `port` also proves that `Label` was not
  // matched to `label`: keys compare with case, and an unknown key is skipped without an error,
  // like `unknown` and `extra` above.
  Settings want;
  want.port = 65535;
  EXPECT_EQ(*root->settings, want);  // every other key at its default
  ASSERT_EQ(root->items.size(), 2u);
  EXPECT_EQ(root->items[0], (Inner{"first", 10, std::nullopt}));
  EXPECT_EQ(root->items[1], (Inner{"second", -5, ""}));
  // The file names `zed` before `alpha`, but `std::map` iterates in key order, so the expected
  // list starts with `alpha`. `tags` is unordered and is therefore compared as a whole.
  std::vector<std::string> order;
  for (const auto& [name, inner] : root->named) order.push_back(name + "=" + inner.id);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha=a", "zed=z"}));
  EXPECT_EQ(root->tags, (std::unordered_map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(root->list, std::vector<std::string>{});  // empty, not absent
  EXPECT_EQ(root->level, Level::High);
  EXPECT_EQ(root->ratio, 2.0);

  // The required `id` of `Inner` does not matter here: it is asked for per record, and empty text
  // holds no `Inner` at all.
  auto empty = from_text<Root>("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->settings || empty->list || empty->level);
  EXPECT_TRUE(empty->items.empty() && empty->named.empty() && empty->tags.empty());
}

TEST(TomlRecord, ValueErrors) {
  // Two families of message are pinned. "invalid type" means the wrong kind of value, even where
  // it could be converted: `1.0` is no integer and `"80"` is no number. "invalid value" means an
  // integer outside the target's range, tested one step past the edge: 65536 for u16, 4294967296
  // (2^32) for u32, 2147483648 (2^31) for i32 and -1 for the unsigned types. A date-time counts as
  // a map in these texts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[settings]\non = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"[settings]\nport = 65536", "invalid value: integer `65536`, expected u16"},
      {"[settings]\nport = -1", "invalid value: integer `-1`, expected u16"},
      {"[settings]\nport = \"80\"", "invalid type: string \"80\", expected u16"},
      {"[settings]\ncap = 4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"[settings]\nbig = -1", "invalid value: integer `-1`, expected u64"},
      {"[settings]\nbudget = -3", "invalid value: integer `-3`, expected usize"},
      {"[settings]\nbudget = 1.0", "invalid type: floating point `1.0`, expected usize"},
      {"[settings]\nlabel = 2.5", "invalid type: floating point `2.5`, expected a string"},
      {"[settings]\nlabel = true", "invalid type: boolean `true`, expected a string"},
      {"[settings]\nlabel = []", "invalid type: sequence, expected a string"},
      {"[settings]\nlabel = {}", "invalid type: map, expected a string"},
      {"[settings]\nlabel = 1979-05-27T07:32:00Z", "invalid type: map, expected a string"},
      {"[settings]\nport = \"a\\tb\\\"\"", "invalid type: string \"a\\tb\\\"\", expected u16"},
      {"settings = 3", "invalid type: integer `3`, expected struct Settings"},
      {"settings = \"on\"", "invalid type: string \"on\", expected struct Settings"},
      {"[items]\nid = \"a\"", "invalid type: map, expected a sequence"},
      {"items = [\"a\"]", "invalid type: string \"a\", expected struct Inner"},
      {"[[items]]\nweight = 1", "missing field `id`"},
      {"[[items]]\nID = \"x\"", "missing field `id`"},
      {"items = [{ id = \"a\", weight = 2147483648 }]",
       "invalid value: integer `2147483648`, expected i32"},
      {"named = []", "invalid type: sequence, expected a map"},
      {"tags = { a = 1 }", "invalid type: integer `1`, expected a string"},
      {"list = \"one\"", "invalid type: string \"one\", expected a sequence"},
      {"list = [1]", "invalid type: integer `1`, expected a string"},
      {"level = \"High\"", "unknown variant `High`, expected one of `low`, `high`"},
      {"level = 1", "invalid type: integer `1`, expected enum Level"},
      {"level = { mid = {} }", "unknown variant `mid`, expected one of `low`, `high`"},
      {"level = { low = {}, high = {} }", "invalid type: map, expected enum Level"},
      {"ratio = \"1\"", "invalid type: string \"1\", expected f64"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(error_of(from_text<Root>(text)), want) << text;
  }
}

TEST(TomlRecord, FirstErrorInDocumentOrderWins) {
  // `port` comes after `label` in key order but first in the file.
  EXPECT_EQ(error_of(from_text<Root>("[settings]\nport = \"p\"\nlabel = 1\n")),
            "invalid type: string \"p\", expected u16");
  // A conversion error is reported before a missing key of the same table.
  EXPECT_EQ(error_of(from_text<Root>("[[items]]\nweight = \"w\"\n")),
            "invalid type: string \"w\", expected i32");
}

TEST(TomlRecord, EnumTableForm) {
  // An enum may also be written as a table with a single key that names the variant. The value
  // under that key must be empty, as a table or as an array; the two refusals below show that a
  // number or a filled array does not pass.
  for (const char* text : {"level = { low = {} }", "level = { low = [] }"}) {
    auto root = from_text<Root>(text);
    ASSERT_TRUE(root.has_value()) << text;
    EXPECT_EQ(root->level, Level::Low);
  }
  EXPECT_FALSE(from_text<Root>("level = { low = 1 }").has_value());
  EXPECT_FALSE(from_text<Root>("level = { low = [1] }").has_value());
}

TEST(TomlRecord, ArrayForm) {
  // Elements go to members by position, in the order of `fields`. `[false, 8080]` sets `on` and
  // `port` and leaves the other four at their defaults. `Inner` has three members, so the fourth
  // and fifth elements of the second item, `"ignored"` and `99`, are dropped.
  auto root = from_text<Root>(
      "settings = [false, 8080]\n"
      "items = [[\"a\"], [\"b\", 3, \"n\", \"ignored\", 99]]\n");
  ASSERT_TRUE(root.has_value()) << root.error().message;
  Settings want;
  want.on = false;
  want.port = 8080;
  EXPECT_EQ(*root->settings, want);
  EXPECT_EQ(root->items[0], (Inner{"a", 10, std::nullopt}));
  EXPECT_EQ(root->items[1], (Inner{"b", 3, "n"}));

  auto all_defaults = from_text<Root>("settings = []\n");
  ASSERT_TRUE(all_defaults.has_value());
  EXPECT_EQ(*all_defaults->settings, Settings{});

  // An empty array fits `Settings`, where nothing is required, but not `Inner`, whose first
  // position is the required `id`. The count of 3 in the text is the number of members, not the
  // least number of elements accepted.
  EXPECT_EQ(error_of(from_text<Root>("items = [[]]\n")),
            "invalid length 0, expected struct Inner with 3 elements");
  EXPECT_EQ(error_of(from_text<Root>("settings = [1]\n")),
            "invalid type: integer `1`, expected a boolean");

  // Records that narrow the array form.
  EXPECT_EQ(error_of(from_text<Holder>("exact = [[\"a\"]]\n")),
            "invalid length 1, expected struct Exact with 2 elements");
  EXPECT_EQ(error_of(from_text<Holder>("exact = [[\"a\", \"b\", \"c\"]]\n")),
            "invalid length 3, expected struct Exact with 2 elements");
  auto exact = from_text<Holder>("exact = [[\"a\", \"b\"]]\n");
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->exact[0].b, "b");
  EXPECT_EQ(error_of(from_text<Holder>("boxed = [[\"a\"]]\n")),
            "invalid type: sequence, expected struct Boxed");
}

TEST(TomlRecord, DateTimeWhereARecordIsExpected) {
  // A date-time behaves like a table without any key the record knows. `Settings` therefore comes
  // out with all its defaults, `Inner` misses its required `id`, and `Boxed` refuses it because it
  // narrows what it accepts.
  auto root = from_text<Root>("settings = 1979-05-27\n");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root->settings, Settings{});
  EXPECT_EQ(error_of(from_text<Holder>("inner = 07:32:00\n")), "missing field `id`");
  EXPECT_EQ(error_of(from_text<Holder>("boxed = [1979-05-27]\n")),
            "invalid type: map, expected struct Boxed");
}

TEST(TomlRecord, SyntaxAndEncodingErrors) {
  EXPECT_FALSE(from_text<Root>("[settings\n").has_value());
  EXPECT_FALSE(from_text<Root>("ratio = 1\nratio = 2\n").has_value());
  // The byte 0xFF occurs nowhere in valid UTF-8, so the text must be refused even though the byte
  // stands inside a string, where other non-ASCII text is allowed.
  EXPECT_FALSE(from_text<Root>("list = [\"\xFF\"]\n").has_value());
}

TEST(TomlRecord, DescribeNamesThePositionAndShowsTheLine) {
  const std::string text = "# settings\n[settings]\nport = 70000\n";
  auto root = from_text<Root>(text);
  ASSERT_FALSE(root.has_value());
  ASSERT_TRUE(root.error().at.has_value());
  EXPECT_EQ(root.error().at->line, 3u);
  EXPECT_EQ(root.error().at->column, 8u);
  EXPECT_EQ(describe(root.error(), text),
            "TOML parse error at line 3, column 8\n"
            "  |\n"
            "3 | port = 70000\n"
            "  |        ^^^^^\n"
            "invalid value: integer `70000`, expected u16");

  const std::string bad = "a = 1\nb = = 2\n";
  auto syntax = from_text<Root>(bad);
  ASSERT_FALSE(syntax.has_value());
  // Just the start of the first line and the quoted source line are checked, which leaves the
  // column and the wording of the syntax error open.
  const std::string shown = describe(syntax.error(), bad);
  EXPECT_TRUE(shown.starts_with("TOML parse error at line 2, column ")) << shown;
  EXPECT_NE(shown.find("2 | b = = 2\n"), std::string::npos) << shown;

  // A failure without a position is described by its message alone, and nothing of the source text
  // is quoted.
  EXPECT_EQ(describe(Failure{"plain", std::nullopt}, "x"), "plain");
}

struct Loose {
  static constexpr std::string_view kName = "Loose";
  // A plain `json` member starts as null, so an absent key and an explicit null give the same
  // result. `maybe` also folds null into "absent", because the optional takes the null before the
  // JSON value does.
  nlohmann::json any;
  std::optional<nlohmann::json> maybe;
  void fields(auto& f) {
    f("any", any);
    f("maybe", maybe);
  }
};

TEST(TomlRecord, AnyValueKeptAsJson) {
  auto loose = from_text<Loose>(
      "any = { s = \"x\", i = -3, f = 2.5, b = false, a = [1, [\"y\"]], t = { u = {} }, "
      "d = 1979-05-27, tm = 07:32:00, dt = 1979-05-27T07:32:00-07:00 }\n"
      "maybe = 4\n");
  ASSERT_TRUE(loose.has_value()) << loose.error().message;
  // JSON has no date or time type, so those values become strings in their TOML spelling, with the
  // offset kept. Numbers keep their kind: `-3` stays an integer and `2.5` a float.
  EXPECT_EQ(loose->any, nlohmann::json::parse(R"({
    "s": "x", "i": -3, "f": 2.5, "b": false, "a": [1, ["y"]], "t": {"u": {}},
    "d": "1979-05-27", "tm": "07:32:00", "dt": "1979-05-27T07:32:00-07:00"
  })"));
  EXPECT_EQ(loose->maybe, nlohmann::json(4));

  auto absent = from_text<Loose>("");
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->any.is_null());
  EXPECT_EQ(absent->maybe, std::nullopt);

  auto from_json_value = from_json<Loose>(nlohmann::json::parse(R"({"any": null, "maybe": null})"));
  ASSERT_TRUE(from_json_value.has_value());
  EXPECT_TRUE(from_json_value->any.is_null());
  EXPECT_EQ(from_json_value->maybe, std::nullopt);  // null is none for an optional value
  auto kept = from_json<Loose>(nlohmann::json::parse(R"({"any": {"k": [1, 2.5, "s"]}})"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->any, nlohmann::json::parse(R"({"k": [1, 2.5, "s"]})"));
}

TEST(TomlRecord, JsonValues) {
  // The value of `big` is 2^64 - 1, the top of its type. A TOML integer is a signed 64-bit number
  // and cannot hold it, so this edge can be reached through JSON alone. Null reads as absent for
  // the optional `note` and `list`, and the unknown key `other` is ignored whatever it holds.
  auto root = from_json<Root>(nlohmann::json::parse(R"({
    "settings": {"big": 18446744073709551615, "cap": 7, "other": null},
    "items": [{"id": "a", "note": null}, ["b", 2]],
    "list": null,
    "level": "low"
  })"));
  ASSERT_TRUE(root.has_value()) << root.error().message;
  EXPECT_EQ(root->settings->big, 18446744073709551615u);
  EXPECT_EQ(root->settings->cap, 7u);
  EXPECT_EQ(root->items[0], (Inner{"a", 10, std::nullopt}));
  EXPECT_EQ(root->items[1], (Inner{"b", 2, std::nullopt}));
  EXPECT_EQ(root->list, std::nullopt);
  EXPECT_EQ(root->level, Level::Low);

  // Null is an error for a member that is not optional, as `label` shows. The last case applies
  // the array form to the root itself: the 1 lands in the first position, `settings`, which is why
  // the message names that struct.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {R"({"settings": {"cap": 18446744073709551615}})",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"settings": {"label": null}})", "invalid type: null, expected a string"},
      {R"({"settings": {"port": 8.0}})", "invalid type: floating point `8.0`, expected u16"},
      {R"({"items": [{}]})", "missing field `id`"},
      {R"([1])", "invalid type: integer `1`, expected struct Settings"},
  };
  for (const auto& [text, want] : cases) {
    auto r = from_json<Root>(nlohmann::json::parse(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, want) << text;
    // These values come from JSON that is already parsed, so there is no source text to point into
    // and the failure carries no position.
    EXPECT_EQ(r.error().at, std::nullopt);
  }
}

// Builds the long inputs of the limit tests. The exact size is reserved first, so texts of several
// megabytes grow without reallocation, and zero `times` gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// "[a.a. … .a]" with `segments` segments, and its line end.
std::string header_of(std::size_t segments) { return "[" + repeat("a.", segments - 1) + "a]\n"; }

// Shapes the TOML library dies on (non-ASCII outside strings and comments, a
// table header whose key starts with something no key starts with, tens of
// thousands of nested keys) and the limits in front of it: each is refused
// with the parser's kind of error text, at the spot that breaks the rule.
TEST(TomlRecordGuard, RefusesWhatTheParserCannotRead) {
  struct Case {
    std::string text;
    std::uint32_t line;
    std::uint32_t column;
    std::string message;
  };
  // The constants hold the shared parts of the messages. The beginning added in each case names
  // what was being read at that spot, so it checks that the guard knows whether it is in a key, an
  // array, an inline table or a plain value.
  const std::string non_ascii = "non-ASCII characters are only allowed in strings and comments";
  // Two opening brackets start an array of tables, so in `[[[x]]]` the third one is read as the
  // start of the key and reported at column 3. Control characters appear in the message as
  // escapes, so that it stays readable.
  const std::string no_key =
      "Error while parsing key: expected bare key starting character or string delimiter, saw ";
  const std::string no_value =
      "Error while parsing array: expected a value, a comma or the closing ']', saw '}'";
  // Segments are counted from the root, through the header and nested inline tables. In `a.a.…`
  // each takes two columns, so the 2049th starts at 4097, or at 4098 behind a `[`. A header of
  // 1000 segments with 1048 times `b` and one `c` also makes 2049. With 2045 in the header, `x`,
  // `z`, `q` and `r` are numbers 2046 to 2049, so `r` is refused; `y` is a sibling and adds
  // nothing to that path.
  const std::string too_deep =
      "Error while parsing key: exceeded maximum key depth of 2048 segments";
  // Arrays and inline tables count alike. After the four columns of `x = `, the 129th bracket
  // stands at column 133. Each `[{a=` opens two levels, so 64 of them reach 128, and the `{}` that
  // follows is the one too many, at column 4 + 256 + 1 = 261.
  const std::string too_nested =
      "Error while parsing value: exceeded maximum nested value depth of 128";
  // Columns count characters, not bytes, and a leading byte order mark is not counted: in the case
  // that starts with one, `ü` is at column 3. The last case shows the difference best. Its text is
  // 4194305 bytes long, but `é` takes two bytes and one column, so the first byte over the limit
  // is at column 2 * 1024 * 1024 - 1.
  const std::vector<Case> cases = {
      {"Été = 1", 1, 1, "Error while parsing root table: " + non_ascii + ", saw 'É'"},
      {"[té]", 1, 3, "Error while parsing key: " + non_ascii + ", saw 'é'"},
      {"k = 1 、", 1, 7, "Error while parsing key-value pair: " + non_ascii + ", saw '、'"},
      {"a = 1 # é\nb = 2 \u3000", 2, 7,
       "Error while parsing key-value pair: " + non_ascii + ", saw '\u3000'"},
      {"\uFEFFa.ü = 1", 1, 3, "Error while parsing key: " + non_ascii + ", saw 'ü'"},
      {"x = [1,\n  é]", 2, 3, "Error while parsing array: " + non_ascii + ", saw 'é'"},
      {"x = { a = 1, é = 2 }", 1, 14, "Error while parsing key: " + non_ascii + ", saw 'é'"},
      {"x = { a = [{ b = ñ }] }", 1, 18,
       "Error while parsing inline table: " + non_ascii + ", saw 'ñ'"},
      // Where each string ends decides what is outside it.
      {R"(a = "x\\" é)", 1, 11, "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      {R"(a = 'x\' é)", 1, 10, "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      {R"(a = "" é)", 1, 8, "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      // A multi-line string ends with three to five quotes (up to two belong
      // to the text).
      {"a = \"\"\"x\n\"\"\"\" é", 2, 6,
       "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      {"a = \"\"\"x\"\"\"\"\" é", 1, 15,
       "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      {"a = '''x'''' é", 1, 14, "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      // Inside a multi-line basic string: what follows a backslash.
      {"a = \"\"\"x \\\n   \n  é\"\"\"", 3, 3,
       "Error while parsing string: a line-ending backslash must not be followed directly by "
       "non-ASCII text, saw 'é'"},
      {R"(a = """x\é""")", 1, 10, R"(Error while parsing string: unknown escape sequence '\é')"},
      {R"(a = "x\é")", 1, 8, R"(Error while parsing string: unknown escape sequence '\é')"},
      // Values other than strings, arrays and tables run up to a blank, `]`,
      // `}`, `,` or `#`: a quote inside one opens no string.
      {R"(x = 0x"é")", 1, 8, "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      {R"(x = [1"é"])", 1, 8, "Error while parsing array: " + non_ascii + ", saw 'é'"},
      {R"(x = 1_979-05-27 0"é")", 1, 19,
       "Error while parsing key-value pair: " + non_ascii + ", saw 'é'"},
      {"x = 1979-05-27T[07:32:00Z", 1, 16,
       "Error while parsing time: expected 2-digit hour, saw '['"},
      {"x = 1979-05-27 0,7:32:00", 1, 17,
       "Error while parsing time: expected 2-digit hour, saw ','"},
      {"x = [}]", 1, 6, no_value},
      {"x = [1,\n}]", 2, 1, no_value},
      // Table headers.
      {"[[[x]]]", 1, 3, no_key + "'['"},
      {"a = 1\n  [=]", 2, 4, no_key + "'='"},
      {"[\nx]", 1, 2, no_key + R"('\n')"},
      {"[[ \t#x]]", 1, 5, no_key + "'#'"},
      {"[\x01]", 1, 2, no_key + R"('\u0001')"},
      {"[ \x7F]", 1, 3, no_key + R"('\u007F')"},
      {"[[ \"a\"]]\n[[[b]]]", 2, 3, no_key + "'['"},
      // Limits: 2048 key segments from the root, 128 nested values, 4 MiB.
      {repeat("a.", 300000) + "a = 1", 1, 4097, too_deep},
      {header_of(300000), 1, 4098, too_deep},
      {header_of(2049), 1, 4098, too_deep},
      {header_of(1000) + repeat("b . ", 1048) + "c = 1", 2, 4193, too_deep},
      {header_of(2045) + R"(x = { y = 1, z = [{ "q".r = 2 }] })", 2, 25, too_deep},
      {"x = " + repeat("[", 129) + repeat("]", 129), 1, 133, too_nested},
      {"x = " + repeat("[{a=", 64) + "{}" + repeat("}]", 64), 1, 261, too_nested},
      {"a = 1\n#" + repeat("é", 2 * 1024 * 1024 - 4) + "xx", 2, 2 * 1024 * 1024 - 1,
       "Error while parsing root table: exceeded maximum document size of 4194304 bytes"},
  };
  for (const auto& [text, line, column, message] : cases) {
    // Some texts run to megabytes, so failure messages show the first 80 bytes at most.
    const std::string shown = text.size() > 80 ? text.substr(0, 80) + "…" : text;
    // `parse` is called directly, without a record type, so a refusal here can come from the text
    // alone and not from a mismatch with some record's fields.
    auto doc = parse(text);
    ASSERT_FALSE(doc.has_value()) << shown;
    EXPECT_EQ(doc.error().message, message) << shown;
    ASSERT_TRUE(doc.error().at.has_value()) << shown;
    EXPECT_EQ(doc.error().at->line, line) << shown;
    EXPECT_EQ(doc.error().at->column, column) << shown;
  }

  const std::string text = "k = 1 、\n";
  // The refused character takes three bytes in UTF-8 but gets a single caret, since the marker
  // line counts characters as the column does.
  EXPECT_EQ(describe(parse(text).error(), text),
            "TOML parse error at line 1, column 7\n"
            "  |\n"
            "1 | k = 1 、\n"
            "  |       ^\n"
            "Error while parsing key-value pair: " +
                non_ascii + ", saw '、'");
}

struct Texts {
  static constexpr std::string_view kName = "Texts";
  std::map<std::string, std::string> s;
  std::optional<nlohmann::json> any;
  void fields(auto& f) {
    f("s", s);
    f("any", any);
  }
};

// Valid text up to each limit passes the guard and reads as it should.
TEST(TomlRecordGuard, ReadsValidTextUpToTheLimits) {
  // Each string tries to mislead a scan for its end. `multi` ends in five quotes: three close it
  // and two belong to the text. `multi_literal` ends in four, so one is kept, and its backslash is
  // plain text. Both hold a line that looks like a header. In `continued` the backslash swallows
  // the line end, the blank line and the indentation, and the next text starts with `b` or an
  // escape because non-ASCII text directly there is refused. The tables with quoted names are
  // unknown keys and are skipped.
  auto texts = from_text<Texts>(
      "\uFEFF# Überblick ✓\n"
      "'ä'.\"ö\" = 1  # a key in quotes may hold any text\n"
      "[s]  # Größe\n"
      R"(basic = "é \" ü")"
      "\n"
      R"(literal = 'é \')"
      "\n"
      "multi = \"\"\"\n"
      "[not = a header]\n"
      R"(\"\"" é "" ü""""")"
      "\n"
      "continued = \"\"\"a \\\n"
      "     \n"
      "   bé \\\n"
      R"(\u00E9""")"
      "\n"
      "multi_literal = '''é '' \\\n"
      "[[x]]''''\n"
      "\"ключ\" = 'значение'\n"
      "[ 'ü' . \"ß\" ]\n"
      "[[\"q ü\"]]\n");
  ASSERT_TRUE(texts.has_value()) << texts.error().message;
  EXPECT_EQ(texts->s, (std::map<std::string, std::string>{
                          {"basic", "é \" ü"},
                          {"literal", "é \\"},
                          {"multi", "[not = a header]\n\"\"\" é \"\" ü\"\""},
                          {"continued", "a bé é"},
                          {"multi_literal", "é '' \\\n[[x]]'"},
                          {"ключ", "значение"},
                      }));

  // Brackets at the start of a line inside an array or a string open no header.
  // Nor do they in other values.
  auto spread = from_text<Texts>(
      "any = [\n[\n1, [\n]],\n{ a = '''\n[[ '''},\n"
      "1979-05-27 07:32:00, 1979-05-27, 1979-05-27T07:32:00Z, 0x1F, -1.5e3, true]\n");
  ASSERT_TRUE(spread.has_value()) << spread.error().message;
  // The line end directly after `'''` is dropped, so `a` holds just `[[ `. A blank between date
  // and time reads as `T`, and 0x1F is 16 + 15 = 31.
  EXPECT_EQ(*spread->any, nlohmann::json::parse(R"([[1, []], {"a": "[[ "},
      "1979-05-27T07:32:00", "1979-05-27", "1979-05-27T07:32:00Z", 31, -1500.0, true])"));

  // These mirror the refused shapes, one step lower. 1000 + 1047 + 1 segments make 2048, and so do
  // 2045 with `x`, `z` and `q`. The repeated `[[…]]` header shows that each header counts from the
  // root again. 63 pairs give 126 levels, and `[{}]` adds the last two.
  const std::vector<std::string> at_limits = {
      header_of(2048),
      header_of(1000) + repeat("b . ", 1047) + "c = 1",
      header_of(2045) + R"(x = { y = 1, z = [{ "q" = 2 }] })",
      "[[" + repeat("a.", 2047) + "a]]\n[[" + repeat("a.", 2047) + "a]]\n",
      "x = " + repeat("[", 128) + repeat("]", 128),
      "x = " + repeat("[{a=", 63) + "[{}]" + repeat("}]", 63),
      "a = 1\n#" + repeat("é", 2 * 1024 * 1024 - 4) + "x",
  };
  // Guards the arithmetic of the last entry: 7 bytes before the run, 2 * (2097152 - 4) in it and 1
  // after make exactly 4194304. The check uses `back()`, so that entry has to stay last.
  EXPECT_EQ(at_limits.back().size(), 4u * 1024 * 1024);
  for (const std::string& text : at_limits) {
    auto doc = parse(text);
    EXPECT_TRUE(doc.has_value()) << text.substr(0, 80) << ": " << doc.error().message;
  }
}

// Seeded mutations of the shapes above and of a valid configuration, through
// the reader: each gives a value or the reader's error, never a crash.
TEST(TomlRecordGuard, FuzzedTextGivesAValueOrAnError) {
  // The first five seeds are refused as they stand, which starts the mutations close to the
  // guard's rules. The last one is valid and uses the keys of `Root`, so lightly edited copies can
  // get through to the record reader.
  const std::vector<std::string> seeds = {
      "Été = 1\n",
      "[té]\n",
      "k = 1 、\n",
      "[[[x]]]\n",
      header_of(3000),
      "# settings ✓\n"
      "ratio = 1.5\n"
      "list = [\"a\", 'b', \"\"\"c\n\"\"\", '''d''']\n"
      "level = { low = {} }\n"
      "[settings]\n"
      "port = 8080  # été\n"
      "label = \"\"\"x \\\n  u ü\\\"\"\"\"\n"
      "[[items]]\n"
      "id = \"é\"\n"
      "weight = -3\n"
      "[named.\"z ü\"]\n"
      "id = 'z'\n"
      "[tags]\n"
      "a = \"1\"\n",
  };
  const std::vector<std::string> pieces = {
      "É",  "é",    "、", "\u00A0", "\u3000", "\uFEFF", "\u2028", "\U0001F600", "\u0085",
      "[",  "]",    "[[", "[[[",    "]]]",    "{",      "}",      "{{{",        "=",
      ".",  ",",    "#",  "\n",     "\r\n",   "\"",     "'",      "\"\"\"",     "'''",
      "\\", "\\\n", " ",  "\t",     "\x01",   "\x7F",   "a.",     "\"k\".",
  };
  // A fixed seed makes a failing round repeatable. The engine's numbers are set by the C++
  // standard but the distribution's mapping is not, so another standard library may produce other
  // texts.
  std::mt19937 rng(20240611);
  // Gives an index from 0 to n - 1. `n` must be at least 1, because n - 1 would wrap around at 0.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  std::size_t values = 0;
  std::size_t errors = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
      // The extra position is the end of the text: insertions may append there, and the two byte
      // edits check for it and do nothing.
      const std::size_t at = pick(text.size() + 1);
      switch (pick(6)) {
        case 0:  // a flipped bit
          // A flipped high bit can leave bytes that are not valid UTF-8, which the inserted pieces
          // alone would not do unless they split a character.
          if (at < text.size()) text[at] = static_cast<char>(text[at] ^ (1 << pick(8)));
          break;
        case 1:  // any ASCII byte
          if (at < text.size()) text[at] = static_cast<char>(pick(128));
          break;
        case 2:
        case 3:
          text.insert(at, pieces[pick(pieces.size())]);
          break;
        case 4:  // a run of brackets or nested values
          // 100 to 199 repeats fall on both sides of the limit of 128 nested values.
          text.insert(at, repeat(pick(2) ? "[" : "{a=", 100 + pick(100)));
          break;
        default:  // a long dotted key
          // 1500 to 2999 segments fall on both sides of the limit of 2048, with bare and with
          // quoted keys.
          text.insert(at, repeat(pick(2) ? "a." : "'q' . ", 1500 + pick(1500)));
          break;
      }
    }
    auto read = from_text<Root>(text);
    if (read) {
      ++values;
      continue;
    }
    ++errors;
    EXPECT_FALSE(read.error().message.empty()) << text;
    // The position is optional, so it is checked just where there is one; both numbers must
    // respect the count from 1.
    if (read.error().at) {
      EXPECT_GE(read.error().at->line, 1u) << text;
      EXPECT_GE(read.error().at->column, 1u) << text;
    }
    // `describe` has to find and quote the line in the mutated text, so it is run on broken input
    // as well.
    EXPECT_FALSE(describe(read.error(), text).empty());
  }
  // Both outcomes occur: the loop reached the parser, not only the guard.
  EXPECT_GT(values, 0u);
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace orv::config::toml_record
