// Reading the official registry's search answer (all or nothing, with the
// fault's place) and writing its package records back in sorted-key form.
#include "server_discovery/official_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/toml_record.h"
#include "util/json_instances.h"

namespace orv::server_discovery {
namespace {

// Has both keys that a package argument must have, so when it stands first in an answer a refusal
// can only come from what follows it.
constexpr std::string_view kGoodServer =
    R"({"name":"io.acme/good","description":"A good one","packages":[{"registryType":"npm",)"
    R"("identifier":"@acme/good","packageArguments":[{"value":"--x","type":"named"}]}]})";

// An answer of a well-formed server followed by `server`.
std::string after_good(std::string_view server) {
  // The second server is pasted in as raw JSON, not quoted or checked, which lets a row pass an
  // array or a wrongly typed value where an object belongs.
  return std::string(R"({"servers":[{"server":)") + std::string(kGoodServer) +
         R"(},{"server":)" + std::string(server) + "}]}";
}

// The empty server list satisfies the one required key, so the outcome depends on the metadata
// alone.
std::string with_metadata(std::string_view metadata) {
  return R"({"servers":[],"metadata":)" + std::string(metadata) + "}";
}

// The error's message without its place, or "<ok>".
std::string fault(const Result<OfficialRegistryResponse>& read) {
  // A successful read gets a marker text of its own, so accepted and refused bodies fit in one
  // table and are compared in the same way.
  if (read) return "<ok>";
  std::string text = read.error().message();
  // Cuts at the last " at line ", because the place ends the message and an earlier match could
  // belong to a quoted value. A message without a place is returned whole.
  if (const auto at = text.rfind(" at line "); at != std::string::npos) text.resize(at);
  return text;
}

// Rows compare the fault without its place, as the column would shift with every edit of a body;
// the place has a test of its own below.
TEST(OfficialRegistryRead, WholeAnswerIsRefusedOnAnyFault) {
  struct Row {
    std::string body;
    std::string expected;
  };
  // Null separates the two kinds of field: for a required one such as `servers` or `description`
  // it is a type fault, while for an optional one such as `isSecret` or `count` it reads as no
  // value. The count rows sit on the edge of 32 bits unsigned: 4294967295 is the largest value
  // that fits, and 4294967296 is refused as an invalid value, not as a wrong type.
  const std::vector<Row> rows = {
      {R"({"servers":[]})", "<ok>"},
      {"{}", "missing field `servers`"},
      {R"({"servers":null})", "invalid type: null, expected a sequence"},
      {R"({"servers":[]} [])", "trailing characters"},
      {" \t\r\n{\"servers\":[]}\n ", "<ok>"},
      {after_good(kGoodServer), "<ok>"},
      // One bad package argument anywhere spoils every other server.
      {after_good(R"({"name":"b","description":"d","packages":[{"registryType":"npm",)"
                  R"("identifier":"i","packageArguments":[{"type":"positional"}]}]})"),
       "missing field `value`"},
      {after_good(R"({"name":"b","description":"d","packages":[{"registryType":"npm",)"
                  R"("identifier":"i","packageArguments":[{"value":"v"}]}]})"),
       "missing field `type`"},
      {after_good(R"({"name":"b","description":"d","packages":[{"registryType":"npm",)"
                  R"("identifier":"i","environmentVariables":[{"description":"x"}]}]})"),
       "missing field `name`"},
      {after_good(R"({"name":"b","description":"d","packages":[{"registryType":"npm",)"
                  R"("identifier":"i","environmentVariables":[{"name":"K"}]}]})"),
       "<ok>"},
      {after_good(R"({"name":"b","description":"d","packages":[{"identifier":"i"}]})"),
       "missing field `registryType`"},
      {after_good(R"({"name":"b"})"), "missing field `description`"},
      {after_good(R"({"name":"b","description":null})"), "invalid type: null, expected a string"},
      {after_good(R"({"name":"b","description":"d","repository":{"url":"https://x"}})"),
       "missing field `source`"},
      {after_good(R"({"name":"b","description":"d","remotes":[{"url":"https://x/mcp"}]})"),
       "missing field `type`"},
      {after_good(R"({"name":"b","description":"d","name":"c"})"), "duplicate field `name`"},
      {after_good(R"({"name":"b","description":"d","status":"inactive"})"), "<ok>"},
      {after_good(R"({"name":"b","description":"d","status":7})"),
       "invalid type: integer `7`, expected a string"},
      // Keys outside the record are skipped with whatever they hold.
      {after_good(R"({"title":{"deep":[1,{"x":null}]},"name":"b","description":"d",)"
                  R"("packages":[{"registryType":"oci","identifier":"i","valueHint":"h",)"
                  R"("packageArguments":[{"value":"v","type":"t","valueHint":{"a":1}}]}]})"),
       "<ok>"},
      {after_good(R"(["b","d"])"), "invalid type: sequence, expected struct OfficialRegistryServer"},
      {after_good(R"({"name":"b","description":"d","packages":[{"registryType":"npm",)"
                  R"("identifier":"i","environmentVariables":[{"name":"K","isSecret":"true"}]}]})"),
       "invalid type: string \"true\", expected a boolean"},
      {after_good(R"({"name":"b","description":"d","packages":[{"registryType":"npm",)"
                  R"("identifier":"i","environmentVariables":[{"name":"K","isSecret":null}]}]})"),
       "<ok>"},
      {R"({"servers":[{"_meta":{}}]})", "missing field `server`"},
      {with_metadata(R"({"count":4294967295})"), "<ok>"},
      {with_metadata(R"({"count":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_metadata(R"({"count":-1})"), "invalid value: integer `-1`, expected u32"},
      {with_metadata(R"({"count":2.5})"), "invalid type: floating point `2.5`, expected u32"},
      {with_metadata(R"({"count":"3"})"), "invalid type: string \"3\", expected u32"},
      {with_metadata(R"({"count":null,"next_cursor":null})"), "<ok>"},
  };
  for (const auto& row : rows) {
    // Adds the body to a failure's output. The check below does not stop the loop, so one run
    // reports every row that differs.
    SCOPED_TRACE(row.body);
    EXPECT_EQ(fault(read_official_response(row.body)), row.expected);
  }
}

// Pins the place that the table above cuts off.
TEST(OfficialRegistryRead, FaultNamesItsPlace) {
  const std::string body = "{\"servers\": [\n  {\"server\": {\"name\": \"a\", \"name\": \"b\"}}\n]}";
  const auto read = read_official_response(body);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "duplicate field `name` at line 2 column 33");
}

// Fills every field of the answer once, and adds a second server with only the required keys to
// show what absent ones leave behind.
TEST(OfficialRegistryRead, KeepsEveryFieldInOrder) {
  const std::string body = R"({
    "servers": [
      {"server": {
         "$schema": "https://schema.test/server.json",
         "name": "io.acme/weather", "description": "Weather forecasts",
         "status": "active",
         "repository": {"url": "https://github.com/acme/weather", "source": "github"},
         "version": "1.2.0",
         "remotes": [{"type": "sse", "url": "https://w.test/sse"},
                     {"type": "streamable-http", "url": "https://w.test/mcp"}],
         "packages": [{"registryType": "npm", "identifier": "@acme/weather", "version": "1.2.0",
                       "transport": {"type": "stdio"},
                       "packageArguments": [{"value": "--mode", "type": "named", "name": "mode",
                                             "isRequired": true}],
                       "environmentVariables": [{"name": "API_KEY", "isSecret": true}]}],
         "_meta": {"kept": [1, 2]}},
       "_meta": {"io.registry/official": {"id": "x"}}},
      {"server": {"name": "second", "description": "Second"}}
    ],
    "metadata": {"next_cursor": "abc", "nextCursor": "ignored", "count": 2}
  })";
  // Not const, because the answer is moved out of it further down.
  auto read = read_official_response(body);
  ASSERT_TRUE(read) << read.error().message();
  // Must stop the test on failure, since the next lines look inside the optional.
  ASSERT_TRUE(read->metadata);
  // The body also has `nextCursor`, which differs byte for byte from the declared key: it is
  // skipped, and neither replaces "abc" nor counts as a duplicate.
  EXPECT_EQ(read->metadata->next_cursor, "abc");
  EXPECT_EQ(read->metadata->count, 2u);
  // This is the envelope's `_meta`, not the server's own, which is checked further down. It has to
  // be read before the servers are taken, because the envelopes do not outlive that call.
  EXPECT_EQ(read->servers.front().meta, nlohmann::json::parse(R"({"io.registry/official":{"id":"x"}})"));

  // Moves the whole answer into the call, so `read` is not used again after this line.
  const auto servers = take_servers(*std::move(read));
  ASSERT_EQ(servers.size(), 2u);
  const auto& s = servers[0];
  EXPECT_EQ(s.schema, "https://schema.test/server.json");
  EXPECT_EQ(s.name, "io.acme/weather");
  EXPECT_EQ(s.status, "active");
  // The parentheses keep the comma inside the braces from being read by the macro as one more
  // argument.
  EXPECT_EQ(s.repository, (OfficialRepositoryInfo{"https://github.com/acme/weather", "github"}));
  EXPECT_EQ(s.version, "1.2.0");
  // Without this stop, a missing or short list would make the element access below fail in a less
  // readable way.
  ASSERT_EQ(s.remotes->size(), 2u);
  // The second remote is the one checked, which shows that the list keeps the order of the text.
  EXPECT_EQ(s.remotes->at(1).type, "streamable-http");
  ASSERT_EQ(s.packages->size(), 1u);
  const auto& p = s.packages->front();
  EXPECT_EQ(p.transport, nlohmann::json::parse(R"({"type":"stdio"})"));
  EXPECT_EQ(p.package_arguments->front().name, "mode");
  EXPECT_EQ(p.environment_variables->front().is_secret, true);
  EXPECT_EQ(s.meta, nlohmann::json::parse(R"({"kept":[1,2]})"));
  EXPECT_EQ(servers[1].name, "second");
  // None of these keys is in the second server, so each optional must be empty and not hold an
  // empty string or list.
  EXPECT_FALSE(servers[1].repository || servers[1].packages || servers[1].remotes ||
               servers[1].status || servers[1].meta);
}

// Compares the dumped text and not JSON values, since two JSON objects with the same members are
// equal whatever order their keys were given in.
TEST(OfficialRegistryWrite, KeysInByteOrderAndAbsentAsNull) {
  records::EnvironmentVariable only_name;
  only_name.name = "API_KEY";
  EXPECT_EQ(environment_variable_json(only_name).dump(),
            R"({"default":null,"description":null,"format":null,"isRequired":null,)"
            R"("isSecret":null,"name":"API_KEY"})");

  // The initializers follow the record's member order: value, type, name, description, required
  // flag. An explicit false must be written as false; only the missing description becomes null.
  records::PackageArgument argument{"--mode", "named", "mode", std::nullopt, false};
  EXPECT_EQ(package_argument_json(argument).dump(),
            R"({"description":null,"isRequired":false,"name":"mode","type":"named","value":"--mode"})");

  // Read from text, written back: absent list null, empty list [], the
  // transport's nested keys sorted.
  const auto body = R"({"servers":[{"server":{"name":"n","description":"d","packages":[
      {"registryType":"npm","identifier":"a","transport":{"type":"sse","headers":{"z":1,"b":[{"y":0,"a":0}]}}},
      {"registryType":"pypi","registryBaseUrl":"https://pypi.test","identifier":"b",
       "version":"2","packageArguments":[],"environmentVariables":[{"name":"K","default":"v"}]}]}}]})";
  auto read = read_official_response(body);
  ASSERT_TRUE(read) << read.error().message();
  // A reference into the answer, so `read` has to stay in place and unmoved for the rest of the
  // test.
  const auto& packages = *read->servers[0].server.packages;
  // The transport is given as `type` then `headers`, with `z` before `b` and `y` before `a`; all
  // three pairs come out swapped. The array inside it keeps its element order, as only object keys
  // are sorted.
  EXPECT_EQ(package_info_json(packages[0]).dump(),
            R"({"environmentVariables":null,"identifier":"a","packageArguments":null,)"
            R"("registryBaseUrl":null,"registryType":"npm",)"
            R"("transport":{"headers":{"b":[{"a":0,"y":0}],"z":1},"type":"sse"},"version":null})");
  // Has an empty argument list beside an absent transport, so [] and null appear in the same
  // object.
  EXPECT_EQ(package_info_json(packages[1]).dump(),
            R"({"environmentVariables":[{"default":"v","description":null,"format":null,)"
            R"("isRequired":null,"isSecret":null,"name":"K"}],"identifier":"b",)"
            R"("packageArguments":[],"registryBaseUrl":"https://pypi.test","registryType":"pypi",)"
            R"("transport":null,"version":"2"})");

  // No list at all is null; the next line has a list without elements, which must stay an array.
  EXPECT_EQ(package_list_json(std::nullopt).dump(), "null");
  EXPECT_EQ(environment_list_json(std::vector<records::EnvironmentVariable>{}).dump(), "[]");
  EXPECT_EQ(environment_list_json(packages[1].environment_variables).dump(),
            R"([{"default":"v","description":null,"format":null,"isRequired":null,)"
            R"("isSecret":null,"name":"K"}])");
}

// The declared keys of a record, sorted by byte.
template <class R>
std::vector<std::string> declared_keys() {
  // Only the record's declaration matters here, so a value-initialized one is enough to walk its
  // keys.
  R probe{};
  std::vector<std::string> keys;
  // Walks the keys as the record itself declares them, so the expected list cannot fall behind the
  // record as a hand-written copy would. The walk also passes an index and the field, which are
  // not needed here.
  config::toml_record::detail::each_key(
      probe, [&](std::size_t, std::string_view key, auto&, auto) { keys.emplace_back(key); });
  // Declaration order is free, while the written form is in byte order, so this side is sorted
  // before the two are compared.
  std::ranges::sort(keys);
  return keys;
}

// Keeps the object's own iteration order and does not sort, so keys written out of byte order
// would fail the comparison too.
std::vector<std::string> written_keys(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Empty records are enough, because a field without a value is still written as null. A field
// added to a record but not to its writer, or a misspelled key in the writer, makes the two lists
// differ.
TEST(OfficialRegistryWrite, EveryDeclaredKeyIsWritten) {
  EXPECT_EQ(written_keys(package_info_json({})), declared_keys<records::PackageInfo>());
  EXPECT_EQ(written_keys(package_argument_json({})), declared_keys<records::PackageArgument>());
  EXPECT_EQ(written_keys(environment_variable_json({})),
            declared_keys<records::EnvironmentVariable>());
}

}  // namespace
}  // namespace orv::server_discovery
