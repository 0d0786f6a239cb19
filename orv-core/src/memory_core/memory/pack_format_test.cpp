// The pack's entry forms pinned byte for byte: the chunks.jsonl line, the
// manifest of a full and of a vault pack, the vault pack's names and header.
#include "memory/pack_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::memory::export_ {
namespace {

// Leaves the five optional fields unset and both line numbers and the pinned value at 0, so a test
// sets just what it checks. The text holds a line feed, quotes, a tab and a non-ASCII letter,
// which puts JSON escaping and UTF-8 pass-through into one expected line.
PackChunk sparse_chunk() {
  PackChunk c;
  c.id = "c1";
  c.path = "memory/notes.md";
  c.text = "line one\nline \"two\" caf\u00e9\t";
  c.hash = "h1";
  c.scope = "general";
  return c;
}

TEST(PackChunkLine, KeysInOrderWithNullsAndNoEmbeddingKeys) {
  std::string out;
  // A model name is passed although the chunk has no embedding: the expected line ends after
  // created_at, so the name alone must not add a key.
  append_chunk_line(sparse_chunk(), "all-MiniLM-L6-v2", out);
  EXPECT_EQ(out,
            "{\"id\":\"c1\",\"path\":\"memory/notes.md\",\"start_line\":0,\"end_line\":0,"
            "\"text\":\"line one\\nline \\\"two\\\" caf\u00e9\\t\",\"hash\":\"h1\","
            "\"scope\":\"general\",\"chunk_tag\":null,\"pinned\":0,\"principal_id\":null,"
            "\"project_id\":null,\"created_at\":null}\n");
}

TEST(PackChunkLine, EmbeddingKeysOnlyWithAnEmbedding) {
  PackChunk c = sparse_chunk();
  c.text = "t";
  c.start_line = 3;
  c.end_line = 9;
  c.chunk_tag = "DECISION";
  c.pinned = 1;
  c.principal_id = "principal:self";
  c.project_id = "alpha";
  c.created_at = "2024-01-02 03:04:05";
  // The explicit length is needed because the literal starts with a zero byte; built from the bare
  // pointer, the string would be empty. Five bytes are not a whole number of 4-byte floats, so the
  // test also shows that the blob is encoded as it stands: 00 00 80 gives "AACA" and 3f 01 gives
  // "PwE=".
  c.embedding = std::string("\x00\x00\x80\x3f\x01", 5);  // 1.0f and a stray byte
  std::string out;
  append_chunk_line(c, "m1", out);
  c.embedding = std::string();  // stored, but empty
  // Goes into the same `out` without clearing it, so the comparison below also proves that a
  // second call adds its line after the first.
  append_chunk_line(c, "m1", out);
  // Shared start of both expected lines. It ends in a comma because the two embedding keys follow
  // created_at.
  const std::string head =
      "{\"id\":\"c1\",\"path\":\"memory/notes.md\",\"start_line\":3,\"end_line\":9,"
      "\"text\":\"t\",\"hash\":\"h1\",\"scope\":\"general\",\"chunk_tag\":\"DECISION\","
      "\"pinned\":1,\"principal_id\":\"principal:self\",\"project_id\":\"alpha\","
      "\"created_at\":\"2024-01-02 03:04:05\",";
  EXPECT_EQ(out, head + "\"embedding_b64\":\"AACAPwE=\",\"embedding_model\":\"m1\"}\n" + head +
                     "\"embedding_b64\":\"\",\"embedding_model\":\"m1\"}\n");
}

TEST(PackManifest, FullPackTextIsFixed) {
  Manifest m;
  m.chunk_count = 3;
  m.embedding_count = 2;
  m.embedding_model = "all-MiniLM-L6-v2";
  m.file_count = 1;
  m.install_id = "0123456789abcdef";
  // "version" has no field in Manifest, and an unset project is written as null rather than left
  // out. Without a vault, none of the four vault keys appears.
  EXPECT_EQ(manifest_text(m),
            "{\n"
            "  \"chunk_count\": 3,\n"
            "  \"embedding_count\": 2,\n"
            "  \"embedding_model\": \"all-MiniLM-L6-v2\",\n"
            "  \"file_count\": 1,\n"
            "  \"include_imports\": false,\n"
            "  \"install_id\": \"0123456789abcdef\",\n"
            "  \"project\": null,\n"
            "  \"version\": 1\n"
            "}");
}

TEST(PackManifest, VaultPackTextIsFixed) {
  Manifest m;
  m.embedding_model = "m";
  m.include_imports = true;
  m.install_id = "ffffffffffffffff";
  m.project = "alpha";
  vaults::VaultRules rules;
  rules.scopes = {"work:"};
  rules.since_days = 30;
  // The one name given here comes out twice, under "name" and "vault".
  m.vault = ManifestVault{"Team", rules, {}};
  const std::string empty_vault = manifest_text(m);
  // Byte order puts "name" between "install_id" and "project", and the vault keys before
  // "version". The two "include_imports" values are independent: true is the manifest's own, false
  // belongs to the nested rules.
  EXPECT_EQ(empty_vault,
            "{\n"
            "  \"chunk_count\": 0,\n"
            "  \"embedding_count\": 0,\n"
            "  \"embedding_model\": \"m\",\n"
            "  \"file_count\": 0,\n"
            "  \"include_imports\": true,\n"
            "  \"install_id\": \"ffffffffffffffff\",\n"
            "  \"name\": \"Team\",\n"
            "  \"project\": \"alpha\",\n"
            "  \"vault\": \"Team\",\n"
            "  \"vault_chunk_ids\": [],\n"
            "  \"vault_rules\": {\n"
            "    \"hosts\": [],\n"
            "    \"include_imports\": false,\n"
            "    \"include_profile\": false,\n"
            "    \"pinned_scopes\": [],\n"
            "    \"project\": null,\n"
            "    \"scopes\": [\n"
            "      \"work:\"\n"
            "    ],\n"
            "    \"since_days\": 30,\n"
            "    \"tags\": []\n"
            "  },\n"
            "  \"version\": 1\n"
            "}");
  m.vault->chunk_ids = {"b", "a"};  // resolution order, not sorted
  // Searches for a fragment instead of repeating the whole text; a result other than npos means it
  // was found.
  EXPECT_NE(manifest_text(m).find("\"vault_chunk_ids\": [\n    \"b\",\n    \"a\"\n  ],"),
            std::string::npos);
}

TEST(PackManifest, HintsAreTheStringMembersOfAnObject) {
  const auto hints = read_manifest_hints(R"({"name":"Family Vault","embedding_model":"other"})");
  EXPECT_EQ(hints.name, "Family Vault");
  EXPECT_EQ(hints.embedding_model, "other");
  // An object with members of the wrong type, an array, broken JSON and empty text: each must give
  // two absent hints, as the return type has no way to report an error.
  for (const char* text : {R"({"name":3,"embedding_model":null})", "[1]", "not json", ""}) {
    SCOPED_TRACE(text);
    const auto none = read_manifest_hints(text);
    EXPECT_FALSE(none.name);
    EXPECT_FALSE(none.embedding_model);
  }
}

TEST(VaultPackNames, SanitisedSourcePaths) {
  // Replacement goes by character, not by byte: in the accented case the space, the two-byte
  // middle dot and the second space become three underscores. An ending of ".MD" counts as
  // markdown and keeps its case, while ".txt" gets ".md" added after it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"docs/Plan v2.txt", "memory/docs_Plan_v2.txt.md"},
      {"pinned:abc", "memory/pinned_abc.md"},
      {"notes/Day.MD", "memory/notes_Day.MD"},
      {"a-b_c.d.md", "memory/a-b_c.d.md"},
      {"Caf\u00e9/\u65e5\u8a18 \u00b7 x", "memory/Caf\u00e9_\u65e5\u8a18___x.md"},  // letters kept
      {"", "memory/.md"},
      {std::string("a\xff", 2), "memory/a_.md"},  // not UTF-8: the byte becomes "_"
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vault_entry_name(path), name);
  }
}

TEST(VaultPackNames, CollisionsTakeTheFirstFreeSuffix) {
  // The first three paths all reduce to "memory/a_b.md", so the later two become "-2" and "-3".
  // The fourth path's own name, "memory/a_b-2.md", is then already taken by the second, so it gets
  // a further "-2". Reordering the paths would change who gets which name.
  const std::vector<std::string> paths{"a/b", "a:b", "a?b", "a_b-2", "x/Y.MD", "x:Y.MD"};
  EXPECT_EQ(vault_entry_names(paths),
            (std::vector<std::string>{"memory/a_b.md", "memory/a_b-2.md", "memory/a_b-3.md",
                                      "memory/a_b-2-2.md", "memory/x_Y.MD", "memory/x_Y-2.MD"}));
}

TEST(VaultPackNames, HeaderKeepsTheRealPath) {
  // The slash and the space, which the entry name replaces with "_", must survive here, since the
  // header is where the source's exact path can still be read.
  EXPECT_EQ(vault_entry_header("docs/Plan v2.txt"),
            "<!-- vault export \u00b7 source: docs/Plan v2.txt -->");
}

TEST(PackEntries, MarkdownTestIgnoresCase) {
  EXPECT_TRUE(is_markdown_entry("NOTES.MD"));
  EXPECT_TRUE(is_markdown_entry("memory/a.Md"));
  EXPECT_FALSE(is_markdown_entry("chunks.jsonl"));
  // The dot is part of the ending, so a bare "md" does not count.
  EXPECT_FALSE(is_markdown_entry("md"));
}

}  // namespace
}  // namespace orv::memory::export_
