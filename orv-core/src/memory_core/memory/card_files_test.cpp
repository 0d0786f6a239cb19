// Card names of the entries of a real folder.
#include "memory/card_files.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace orv::memory::cards {
namespace {

namespace fs = std::filesystem;

TEST(CardFiles, TomlStemOfEachEntry) {
  testing::TempDir dir;
  const std::map<std::string, std::optional<std::string>> cases = {
      {".toml", std::nullopt},
      {".x.toml", std::nullopt},
      {"a.toml.bak", std::nullopt},
      {"a.toml.toml", "a"},
      {"b.toml", "b"},
      {"c.TOML", std::nullopt},
      {"toml", std::nullopt},
      {"notes.md", std::nullopt},
      {"my card.v2.toml", "my card.v2"},
      {"\xff" ".toml", "\xef\xbf\xbd"},  // a byte that does not decode becomes U+FFFD
  };
  // The contents play no part in the result, so each file gets the same line.
  for (const auto& [name, stem] : cases) dir.write(name, "title = \"x\"\n");

  std::map<std::string, std::optional<std::string>> seen;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    // The key is the raw name on disk, so the 0xff byte still matches its entry in cases while the
    // stem holds U+FFFD. Comparing maps makes the order of the directory walk, which is
    // unspecified, irrelevant.
    seen.emplace(entry.path().filename().string(), toml_stem(entry));
  }
  EXPECT_EQ(seen, cases);
}

}  // namespace
}  // namespace orv::memory::cards
