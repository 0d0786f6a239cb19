// Tests of reading a manifest's TOML settings: defaults, the array form and
// the refusal texts.
#include "server_discovery/qo_md_config.h"

#include <gtest/gtest.h>

#include "config/toml_record.h"

namespace orv::server_discovery {
namespace {

std::string error_of(std::string_view text) {
  // Calls the record reader directly and not `parse_qo_md_config`, whose message also carries the
  // line and column; this way the cases compare the bare text.
  auto r = config::toml_record::from_text<QoMdConfig>(text);
  EXPECT_FALSE(r.has_value()) << text;
  // The expectation above does not end the function, so a text that was accepted by mistake must
  // not be asked for its error.
  return r ? std::string("<no error>") : r.error().message;
}

// Covers the table form first, then an empty text, then the inline and array forms of the same
// records.
TEST(QoMdConfigRead, EntriesAndDefaults) {
  // `server` and the capitalized `Priority` are not declared keys and are skipped, so the second
  // entry keeps -2147483648. The first entry gives no priority and gets the default of 10.
  auto config = parse_qo_md_config(R"toml(
server = "files"
[[intents]]
keyword = "search files"
tool = "search"
[[intents]]
keyword = "read"
tool = "read_file"
priority = -2147483648
Priority = 1

[[parameter_rules]]
tool = "search"
[[parameter_rules]]
tool = "read_file"
patterns = ["read (.+)", ""]
fields = { path = "$1", mode = "text" }
)toml");
  ASSERT_TRUE(config.has_value()) << config.error().message();
  // The lowest 32-bit value is written as a subtraction because 2147483648 by itself does not fit
  // an int.
  EXPECT_EQ(config->intents, (std::vector<IntentMapping>{{"search files", "search", 10},
                                                         {"read", "read_file", -2147483647 - 1}}));
  ASSERT_EQ(config->parameter_rules.size(), 2u);
  EXPECT_EQ(config->parameter_rules[0], (ParameterRule{"search", {}, {}}));
  EXPECT_EQ(config->parameter_rules[1],
            (ParameterRule{"read_file", {"read (.+)", ""}, {{"path", "$1"}, {"mode", "text"}}}));

  // Neither list is required, so an empty text is a valid manifest with nothing in it.
  auto empty = parse_qo_md_config("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->intents.empty() && empty->parameter_rules.empty());

  // An array fills a record's fields in their declared order. ["k2", "t2"] stops before the
  // priority, which stays 10, and the fourth element of the "k3" entry lies past the last field
  // and is ignored.
  auto inline_form = config::toml_record::from_text<QoMdConfig>(
      "intents = [{ keyword = \"k\", tool = \"t\", priority = 2147483647 }, [\"k2\", \"t2\"], "
      "[\"k3\", \"t3\", 3, \"beyond\"]]\n"
      "parameter_rules = [[\"t\"], [\"u\", [\"p\"], { f = \"v\" }]]\n");
  ASSERT_TRUE(inline_form.has_value()) << inline_form.error().message;
  EXPECT_EQ(inline_form->intents, (std::vector<IntentMapping>{
                                      {"k", "t", 2147483647}, {"k2", "t2", 10}, {"k3", "t3", 3}}));
  EXPECT_EQ(inline_form->parameter_rules[1], (ParameterRule{"u", {"p"}, {{"f", "v"}}}));
}

TEST(QoMdConfigRead, RefusalTexts) {
  // The two range cases are one step outside a 32-bit signed integer on either side. An array may
  // stop early only after the required fields: ["k"] lacks the tool and is refused with its
  // length, 1, although the message names all 3 fields.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[[intents]]\npriority = 1\n", "missing field `keyword`"},
      {"[[intents]]\nkeyword = \"k\"\n", "missing field `tool`"},
      {"[[intents]]\nkeyword = \"k\"\ntool = \"t\"\npriority = 2147483648\n",
       "invalid value: integer `2147483648`, expected i32"},
      {"[[intents]]\nkeyword = \"k\"\ntool = \"t\"\npriority = -2147483649\n",
       "invalid value: integer `-2147483649`, expected i32"},
      {"[[intents]]\nkeyword = \"k\"\ntool = \"t\"\npriority = \"1\"\n",
       "invalid type: string \"1\", expected i32"},
      {"[[intents]]\nkeyword = \"k\"\ntool = \"t\"\npriority = 1.5\n",
       "invalid type: floating point `1.5`, expected i32"},
      {"[intents]\nkeyword = \"k\"\n", "invalid type: map, expected a sequence"},
      {"intents = [\"k\"]\n", "invalid type: string \"k\", expected struct IntentMapping"},
      {"intents = [[\"k\"]]\n", "invalid length 1, expected struct IntentMapping with 3 elements"},
      {"[[parameter_rules]]\npatterns = []\n", "missing field `tool`"},
      {"[[parameter_rules]]\ntool = \"t\"\npatterns = \"p\"\n",
       "invalid type: string \"p\", expected a sequence"},
      {"[[parameter_rules]]\ntool = \"t\"\nfields = [\"f\"]\n",
       "invalid type: sequence, expected a map"},
      {"[[parameter_rules]]\ntool = \"t\"\nfields = { f = 1 }\n",
       "invalid type: integer `1`, expected a string"},
      {"parameter_rules = [true]\n", "invalid type: boolean `true`, expected struct ParameterRule"},
      {"parameter_rules = [[]]\n",
       "invalid length 0, expected struct ParameterRule with 3 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(error_of(text), want) << text;
  // A repeated key must fail through the public function as well; only the refusal is checked
  // here, not its wording.
  EXPECT_FALSE(parse_qo_md_config("[[intents]]\nkeyword = \"a\"\nkeyword = \"b\"\ntool = \"t\"\n")
                   .has_value());
}

}  // namespace
}  // namespace orv::server_discovery
