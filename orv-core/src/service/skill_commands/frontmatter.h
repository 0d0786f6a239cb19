// The front matter of a SKILL.md as the skill commands read it: the YAML
// mapping exactly as written, keys looked up by their text, values tested for
// their type with tags looked through (only a YAML string counts as text).
// Values are immutable; safe to share between threads once read.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills_registry/frontmatter_writer.h"
#include "util/error.h"

namespace orv::skill_commands {

using skills_registry::yaml_string;

class FrontMatter {
 public:
  explicit FrontMatter(std::shared_ptr<const YAML::Node> mapping);

  // The mapping itself (include yaml-cpp to use it).
  const YAML::Node& node() const { return *mapping_; }

  bool has(std::string_view key) const;
  // The value of `key` when it is a YAML string.
  std::optional<std::string> text(std::string_view key) const;
  // The elements of `key` when it holds a sequence, each as its text when it
  // is a YAML string, else nothing; nothing when the key is absent or not a
  // sequence.
  std::optional<std::vector<std::optional<std::string>>> sequence_texts(std::string_view key) const;

 private:
  std::shared_ptr<const YAML::Node> mapping_;
};

// Splits the front matter off a SKILL.md text and reads it as a mapping.
// Errors: "missing frontmatter delimiter at start", "missing closing
// frontmatter delimiter", "YAML parse error: {}", "frontmatter is not a YAML
// mapping".
Result<FrontMatter> parse_frontmatter_text(std::string_view text);

// Reads the file and splits it as above; the read error (also for text that
// is not valid UTF-8) is the result unchanged.
Result<FrontMatter> load_frontmatter(const std::filesystem::path& path);

}  // namespace orv::skill_commands
