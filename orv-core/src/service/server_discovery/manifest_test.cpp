// Finding a manifest by its names in a server folder, and reading the JSON
// form with its required members, defaults and refusals.
#include "server_discovery/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orv::server_discovery {
namespace {

using orv::testing::TempDir;

TEST(ManifestLookup, TakesTheFirstExistingNameOfEachList) {
  TempDir dir;
  EXPECT_FALSE(find_json_manifest(dir.path()));
  EXPECT_FALSE(find_md_manifest(dir.path()));
  // The later names are created first, so the expected result follows from the order of the name
  // list and not from the age of the files.
  dir.write("qo-manifest.json", "{}");
  dir.write("orv.manifest.json", "{}");
  dir.write("qo.md", "");
  dir.write("orv.md", "");
  EXPECT_EQ(find_json_manifest(dir.path()), dir.path() / "orv.manifest.json");
  EXPECT_EQ(find_md_manifest(dir.path()), dir.path() / "orv.md");
  // A folder of the first name is taken too: the lookup reads no content.
  std::filesystem::create_directory(dir.path() / "orv-manifest.json");
  // The lookup therefore promises only that the name exists; whoever reads the path must check
  // that it is a regular file.
  EXPECT_EQ(find_json_manifest(dir.path()), dir.path() / "orv-manifest.json");
  // Nothing is looked for in sub-folders.
  TempDir nested;
  nested.write("sub/orv.md", "");
  EXPECT_FALSE(find_md_manifest(nested.path()));
}

TEST(ManifestReader, ReadsMembersWithTheirDefaults) {
  // Covers the lenient side: an unknown member is ignored, null counts as absent for the optional
  // members, "tool" is accepted in place of "tool_name", a missing priority becomes 10 and a
  // negative one is kept.
  auto m = parse_manifest(R"({"server_name":"files","version":null,"extra":[1],
    "intents":[{"keyword":"find","tool_name":"search"},{"keyword":"open","tool":"read","priority":-3}],
    "parameter_extractors":{"search":{"query":"regex:x"}},"reminder_message":null})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->server_name, "files");
  EXPECT_FALSE(m->version);
  EXPECT_EQ(m->intents, (std::vector<ManifestIntentMapping>{{"find", "search", 10}, {"open", "read", -3}}));
  // The extractors are handed on as JSON text and are not interpreted by this reader.
  EXPECT_EQ(m->parameter_extractors_json, R"({"search":{"query":"regex:x"}})");
  EXPECT_FALSE(m->reminder_message);

  // server_name must be present but may be empty, and so may the intents list.
  auto empty = parse_manifest(R"({"server_name":"","intents":[],"parameter_extractors":null,"reminder_message":"hi"})");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->intents.empty());
  EXPECT_FALSE(empty->parameter_extractors_json);
  EXPECT_EQ(empty->reminder_message, "hi");
}

TEST(ManifestReader, RefusesInvalidManifests) {
  // Required members, repeated members and wrong types all fail the whole manifest. A priority of
  // 2147483648 is an error here, whereas the arrow and SQL forms fall back to 10. The case with
  // trailing text has an empty expected part, which matches any message, so only the common prefix
  // is checked for it.
  const struct {
    const char* text;
    const char* part_of_message;
  } cases[] = {
      {R"({"intents":[]})", "missing field `server_name`"},
      {R"({"server_name":"a"})", "missing field `intents`"},
      {R"({"server_name":"a","intents":[],"server_name":"b"})", "duplicate field `server_name`"},
      {R"({"server_name":"a","intents":[{"keyword":"k","tool_name":"t","keyword":"j"}]})", "duplicate field `keyword`"},
      {R"({"server_name":"a","intents":[{"keyword":"k"}]})", "missing field `tool_name`"},
      {R"({"server_name":"a","intents":[{"keyword":"k","tool_name":"t","priority":2147483648}]})", "priority"},
      {R"({"server_name":"a","intents":[{"keyword":"k","tool_name":"t","priority":1.5}]})", "priority"},
      {R"({"server_name":"a","intents":[]} x)", ""},
      {R"({"server_name":7,"intents":[]})", "server_name"},
      {R"({"server_name":"a","intents":[],"reminder_message":3})", "reminder_message"},
      {R"([])", "object"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    // manifest_apply.h promises this prefix to callers of apply_manifest, so every refusal must
    // carry it.
    EXPECT_TRUE(m.error().message().starts_with("Failed to parse orv manifest: ")) << m.error().message();
    EXPECT_NE(m.error().message().find(c.part_of_message), std::string::npos) << c.text << " → " << m.error().message();
  }
  // The highest signed 32-bit value still passes, one below the refused number above.
  auto edge = parse_manifest(R"({"server_name":"a","intents":[{"keyword":"k","tool_name":"t","priority":2147483647}]})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->intents[0].priority, 2147483647);
}

}  // namespace
}  // namespace orv::server_discovery
