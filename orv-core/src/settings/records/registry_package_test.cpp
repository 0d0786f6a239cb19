// Reading the official registry's package, argument, environment and remote
// records with the registry's mixed-case keys, straight from answer text.
#include "records/registry_package.h"

#include <gtest/gtest.h>

#include "support/json_forms.h"

namespace orv::records {
namespace {

using testing::Case;
using testing::expect_outcomes;
using testing::fails;
using testing::from_parsed;
using testing::from_text;
using testing::outcome;
using testing::past;
using testing::read_both;
using testing::reads;

// Stands in for a registry server: its `packages` and `remotes` lists.
struct Server {
  static constexpr std::string_view kName = "Server";
  std::string name;
  std::optional<std::vector<PackageInfo>> packages;
  std::optional<std::vector<RemoteInfo>> remotes;
  void fields(auto& f) {
    f.required("name", name);
    // A null list reads as nullopt, so a server may come without packages or without remotes.
    f("packages", packages);
    f("remotes", remotes);
  }
};

// Goes from the smallest package, with only its two required keys, to one with every key set, then
// reads two of the smaller records on their own.
TEST(RegistryPackageRecord, Defaults) {
  const auto package = read_both<PackageInfo>(R"({"registryType":"npm","identifier":"@x/server"})");
  EXPECT_EQ(package.registry_type, "npm");
  EXPECT_FALSE(package.registry_base_url || package.version || package.transport ||
               package.package_arguments || package.environment_variables);
  // A null list must become nullopt, not an empty vector.
  EXPECT_FALSE(read_both<PackageInfo>(
                   R"({"registryType":"npm","identifier":"i","packageArguments":null})")
                   .package_arguments.has_value());

  // Nested lists are read into their own record types. The variable has `isSecret` true beside a
  // null `isRequired`, so a flag that is set and one that is not stated must stay apart within one
  // entry.
  const auto full = read_both<PackageInfo>(R"({
    "registryType": "npm", "registryBaseUrl": "https://registry.npmjs.org", "identifier": "@x/s",
    "version": "1.2.3", "transport": {"type": "stdio"},
    "packageArguments": [{"value": "--port", "type": "named", "isRequired": true}],
    "environmentVariables": [{"name": "API_KEY", "isSecret": true, "isRequired": null, "default": "d"}]
  })");
  // Compared as JSON values, so spacing in the source text does not matter.
  EXPECT_EQ(full.transport, nlohmann::json::parse(R"({"type":"stdio"})"));
  ASSERT_EQ(full.package_arguments->size(), 1u);
  // Comparing with true checks presence and value together; EXPECT_TRUE on the optional itself
  // would also pass for a stored false.
  EXPECT_EQ(full.package_arguments->at(0).is_required, true);
  const auto& env = full.environment_variables->at(0);
  EXPECT_EQ(env.is_secret, true);
  EXPECT_FALSE(env.is_required.has_value());
  EXPECT_EQ(env.default_value, "d");

  EXPECT_EQ(read_both<EnvironmentVariable>(R"({"name":"A","isSecret":null})").is_secret, std::nullopt);
  EXPECT_EQ(read_both<RemoteInfo>(R"(["sse","https://x.test/sse"])").url, "https://x.test/sse");
}

TEST(RegistryPackageRecord, Errors) {
  // Repeats a required key. Parsing first keeps one value and the read passes, while reading
  // straight from text refuses the second `identifier`.
  const std::string twice = R"({"registryType":"npm","identifier":"a","identifier":"b"})";
  // The first case fails inside a nested argument, and the message names the nested field `type`,
  // not the `packageArguments` list that holds it.
  expect_outcomes<PackageInfo>({
      fails(R"({"registryType":"npm","identifier":"i","packageArguments":[{"value":"v"}]})",
            "missing field `type`", R"({"value":"v"})"),
      fails(R"(["npm","https://r"])", "invalid length 2, expected struct PackageInfo with 7 elements",
            R"(["npm","https://r"])"),
      fails(R"(["npm",null,"i",null,null,null])",
            "invalid length 6, expected struct PackageInfo with 7 elements",
            R"(["npm",null,"i",null,null,null])"),
      reads(R"(["npm",null,"i",null,null,null,null])"),
      // Keys are the registry's spelling, case included.
      fails(R"({"registrytype":"npm","identifier":"i"})", "missing field `registryType`",
            R"({"registrytype":"npm","identifier":"i"})"),
      fails(R"({"registryType":"npm","identifier":"i","environmentVariables":{}})",
            "invalid type: map, expected a sequence", R"("environmentVariables":)"),
      Case{twice, "<ok>", "duplicate field `identifier`" + past(twice, R"("identifier":"a","identifier")")},
  });
  // Five items are one short of six: even the last optional, `default`, needs its null in the
  // array form.
  expect_outcomes<EnvironmentVariable>({
      fails(R"({"name":"A","isSecret":"yes"})", "invalid type: string \"yes\", expected a boolean",
            R"("yes")"),
      fails(R"(["A",null,null,null,null])",
            "invalid length 5, expected struct EnvironmentVariable with 6 elements",
            R"(["A",null,null,null,null])"),
  });
  // A number is not converted to a flag: 1 is refused where true is expected.
  expect_outcomes<PackageArgument>({
      fails(R"({"type":"positional"})", "missing field `value`", R"({"type":"positional"})"),
      fails(R"({"value":"v","type":"t","isRequired":1})", "invalid type: integer `1`, expected a boolean",
            ":1"),
  });
  // Column 12 is the opening quote of the third item, as ["sse","u", takes up 11 characters. The
  // text form stops there, while the parsed form counts all three items.
  expect_outcomes<RemoteInfo>({
      fails(R"({"type":"sse"})", "missing field `url`", R"({"type":"sse"})"),
      Case{R"(["sse","u","x"])", "invalid length 3, expected fewer elements in array",
           "trailing characters at line 1 column 12"},
  });
}

// Takes one record through object and array forms in detail: key order, unknown keys, nulls,
// repeats, short and long arrays, and values of the wrong type.
TEST(RegistryPackageRecord, ArgumentForms) {
  // Keys may come in any order, and the unknown `other` is skipped together with everything nested
  // in it.
  const auto loose = read_both<PackageArgument>(R"({"type":"named","other":{"a":[1]},"value":"--port"})");
  EXPECT_EQ(loose, (PackageArgument{"--port", "named", std::nullopt, std::nullopt, std::nullopt}));
  // Null in all three optional keys gives the same record as leaving them out.
  EXPECT_EQ(read_both<PackageArgument>(
                R"({"value":"v","type":"t","name":null,"description":null,"isRequired":null})"),
            (PackageArgument{"v", "t", std::nullopt, std::nullopt, std::nullopt}));
  // Items count by position, so nulls hold the places of `name` and `description` for the fifth
  // item to reach `is_required`.
  EXPECT_EQ(read_both<PackageArgument>(R"(["v","t",null,null,true])"),
            (PackageArgument{"v", "t", std::nullopt, std::nullopt, true}));
  // An explicit false must be stored as false and not fall back to nullopt.
  EXPECT_EQ(read_both<PackageArgument>(R"(["v","t","n","d",false])"),
            (PackageArgument{"v", "t", "n", "d", false}));

  // The repeat need not follow directly: `type` stands between the two uses of `value`.
  const std::string twice = R"({"value":"a","type":"t","value":"b"})";
  // A null still counts as a use of the key, so the later true is a duplicate when read from text.
  const std::string twice_optional = R"({"value":"a","type":"t","isRequired":null,"isRequired":true})";
  // The first case repeats `extra`, which is no field of the record. Repeats are refused only for
  // known keys, so both forms accept it.
  expect_outcomes<PackageArgument>({
      reads(R"({"value":"v","type":"t","extra":1,"extra":2})"),
      fails(R"({"other":1})", "missing field `value`", R"({"other":1})"),
      fails(R"({"value":"v"})", "missing field `type`", R"({"value":"v"})"),
      // Keys match case-sensitively.
      fails(R"({"Value":"v","type":"t"})", "missing field `value`", R"({"Value":"v","type":"t"})"),
      Case{twice, "<ok>", "duplicate field `value`" + past(twice, R"("type":"t","value")")},
      Case{twice_optional, "<ok>",
           "duplicate field `isRequired`" + past(twice_optional, R"(null,"isRequired")")},
      fails(R"({"value":null,"type":"t"})", "invalid type: null, expected a string", "null"),
      fails(R"({"value":"v","type":7})", "invalid type: integer `7`, expected a string", "7"),
      fails(R"({"value":"v","type":"t","isRequired":"true"})",
            "invalid type: string \"true\", expected a boolean", R"("true")"),
      fails(R"(["v","t"])", "invalid length 2, expected struct PackageArgument with 5 elements",
            R"(["v","t"])"),
      fails(R"(["v","t",null,null])",
            "invalid length 4, expected struct PackageArgument with 5 elements",
            R"(["v","t",null,null])"),
      fails(R"([])", "invalid length 0, expected struct PackageArgument with 5 elements", "[]"),
      fails(R"([null,"t",null,null,null])", "invalid type: null, expected a string", "null"),
  });
  // Anything past five elements, or a value that is neither object nor array.
  for (const std::string text : {R"(["v","t",null,null,true,1])", R"("v")", "5", "null", "true"}) {
    // Adds the JSON text to a failure below, which would otherwise not say which of the five
    // inputs caused it.
    SCOPED_TRACE(text);
    // Only the refusal is checked here, not its wording, and both ways of reading must give it.
    EXPECT_FALSE(from_parsed<PackageArgument>(text).has_value());
    EXPECT_FALSE(from_text<PackageArgument>(text).has_value());
  }
}

// An error two records deep must still carry its place in the whole answer, not one counted from
// the start of the nested object.
TEST(RegistryPackageRecord, InsideAServerReadFromText) {
  const std::string text =
      "{\n"
      "  \"name\": \"io.example/server\",\n"
      "  \"packages\": [\n"
      "    {\"registryType\": \"npm\", \"identifier\": \"@x/s\",\n"
      "     \"environmentVariables\": [{\"name\": \"A\", \"isSecret\": \"no\"}]}\n"
      "  ],\n"
      "  \"remotes\": [{\"type\": \"sse\", \"url\": \"https://x.test\"}]\n"
      "}";
  EXPECT_EQ(outcome(config::json_record::read_text<Server>(text)),
            "invalid type: string \"no\", expected a boolean at line 5 column 60");
  auto good = config::json_record::read_text<Server>(
      R"({"name":"n","packages":null,"remotes":[{"type":"streamable-http","url":"https://x.test/mcp"}]})");
  ASSERT_TRUE(good.has_value()) << good.error().message();
  // The null list counts as no list, and `remotes` after it is still read.
  EXPECT_FALSE(good->packages.has_value());
  EXPECT_EQ(good->remotes->at(0).type, "streamable-http");
}

TEST(RegistryPackageRecord, RoundTripKeepsRegistryKeys) {
  // `registry_base_url` and the variable's default stay unset, so empty optionals are tested among
  // filled ones.
  PackageInfo package;
  package.registry_type = "pypi";
  package.identifier = "mcp-server-x";
  package.version = "0.1";
  package.transport = nlohmann::json::parse(R"({"type":"stdio"})");
  package.package_arguments = std::vector<PackageArgument>{{"--x", "named", "x", std::nullopt, false}};
  package.environment_variables =
      std::vector<EnvironmentVariable>{{"TOKEN", "the token", true, true, "string", std::nullopt}};
  const auto written = config::json_record::to_json(package);
  // A round trip alone would pass if reading and writing shared the same wrong key, so the
  // spelling is checked on the written JSON itself.
  EXPECT_TRUE(written.contains("registryType") && written.contains("packageArguments"));
  // The nested records must use the registry's spelling too, not the C++ name `is_secret`.
  EXPECT_TRUE(written["environmentVariables"][0].contains("isSecret"));
  testing::expect_round_trip(package);
  testing::expect_round_trip(RemoteInfo{"sse", "https://x.test/sse"});
}

}  // namespace
}  // namespace orv::records
