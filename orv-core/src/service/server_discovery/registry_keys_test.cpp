// Tests of matching registry objects to the server and package key lists.
#include "server_discovery/registry_keys.h"

#include <gtest/gtest.h>

#include "records/registry_package.h"
#include "util/json_instances.h"

namespace orv::server_discovery {
namespace {

// The keys that found a value, in key order.
std::vector<std::string> present(const std::vector<const nlohmann::json*>& slots,
                                 std::span<const std::string_view> keys) {
  // A slot and its key share an index, so `keys` must be at least as long as `slots`. A null slot
  // means the key was absent; a key whose value is JSON null still has a slot and is listed.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) out.emplace_back(keys[i]);
  }
  return out;
}

TEST(RegistryKeys, ServerEntry) {
  // The members are written out of key order, with an extra "icons" and a differently cased
  // "Name", to show that lookup goes by exact spelling and that neither stray member causes an
  // error. The slots are pointers, so the parsed entry stays in a named local while they are read.
  const auto entry = nlohmann::json::parse(R"({
    "_meta": {"io.registry": {"id": 1}}, "icons": [{"src": "x"}], "Name": "wrong case",
    "$schema": "https://example.org/s.json", "name": "io.github/x", "description": "d",
    "packages": [], "status": "active", "version": "1.0.0", "remotes": null,
    "repository": {"url": "u", "source": "github"}
  })");
  auto slots = official_registry_server_keys(entry);
  ASSERT_TRUE(slots.has_value()) << slots.error().message;
  ASSERT_EQ(slots->size(), 9u);
  EXPECT_EQ(present(*slots, kOfficialRegistryServerKeys),
            (std::vector<std::string>{"$schema", "name", "description", "status", "repository",
                                      "version", "remotes", "packages", "_meta"}));
  // Indexes follow the key list and not the entry's text: "$schema" is 0, "name" is 1 and
  // "remotes" is 6. Reordering the key list shifts these numbers.
  EXPECT_EQ(*(*slots)[1], "io.github/x");
  EXPECT_EQ(*(*slots)[0], "https://example.org/s.json");
  EXPECT_TRUE((*slots)[6]->is_null());  // present as null: the value reader decides

  // Only name and description are required. The other seven slots stay null and do not make the
  // call fail.
  const auto minimal_entry = nlohmann::json::parse(R"({"description": "d", "name": "n"})");
  auto minimal = official_registry_server_keys(minimal_entry);
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(present(*minimal, kOfficialRegistryServerKeys),
            (std::vector<std::string>{"name", "description"}));

  // Each text breaks one rule, and the full message is compared. `{}` lacks both required keys but
  // reports `name`, which pins the order of the checks. The array and the string fail on their
  // type before any key is looked up.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {R"({"description": "d"})", "missing field `name`"},
      {R"({"Name": "n", "description": "d"})", "missing field `name`"},
      {R"({"name": "n"})", "missing field `description`"},
      {R"({})", "missing field `name`"},
      {R"(["n", "d"])", "invalid type: sequence, expected struct OfficialRegistryServer"},
      {R"("n")", "invalid type: string \"n\", expected struct OfficialRegistryServer"},
  };
  for (const auto& [text, want] : refused) {
    const auto entry = nlohmann::json::parse(text);
    auto r = official_registry_server_keys(entry);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, want) << text;
  }
}

TEST(RegistryKeys, Package) {
  const auto package = nlohmann::json::parse(R"({
    "registryType": "npm", "registryBaseUrl": "https://registry.npmjs.org", "identifier": "@x/y",
    "version": "2", "transport": {"type": "stdio"}, "packageArguments": [],
    "environmentVariables": [{"name": "TOKEN"}], "runtimeHint": "npx"
  })");
  auto slots = package_info_keys(package);
  ASSERT_TRUE(slots.has_value()) << slots.error().message;
  // Eight members go in and seven find a slot, so a member outside the key list is passed over
  // without an error.
  EXPECT_EQ(present(*slots, kPackageInfoKeys).size(), 7u);
  // Slot 4 is "transport", the one member here whose value is an object with a "type".
  EXPECT_EQ((*(*slots)[4])["type"], "stdio");

  // Two spellings that differ only in case count as missing, just as in the server entry. The last
  // text is JSON null, which is refused as a wrong type and not treated as an empty object.
  for (const auto& [text, want] : std::vector<std::pair<const char*, std::string>>{
           {R"({"RegistryType": "npm", "identifier": "x"})", "missing field `registryType`"},
           {R"({"registrytype": "npm", "identifier": "x"})", "missing field `registryType`"},
           {R"({"registryType": "npm"})", "missing field `identifier`"},
           {R"(null)", "invalid type: null, expected struct PackageInfo"},
       }) {
    const auto object = nlohmann::json::parse(text);
    auto r = package_info_keys(object);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, want) << text;
  }
}

TEST(RegistryKeys, PackageRecordUsesTheSameKeys) {
  // The record type declares its own keys for reading, apart from kPackageInfoKeys. Comparing both
  // as sequences makes a key that is added, renamed or moved in only one of them fail here.
  std::vector<std::string_view> declared;
  for (const auto& key : config::toml_record::detail::keys_of<records::PackageInfo>()) {
    declared.push_back(key.name);
  }
  EXPECT_EQ(declared,
            std::vector<std::string_view>(kPackageInfoKeys.begin(), kPackageInfoKeys.end()));
}

}  // namespace
}  // namespace orv::server_discovery
