/*
 * Cuts the YAML block off the top of a skill file's text and answers questions about its top-level
 * keys. Loading a file reads it and hands the text to the parser, which finds the delimiters,
 * loads the YAML, refuses repeated keys and wraps the mapping in a FrontMatter. The lookups then
 * walk that mapping and take the first key whose text matches, which is unambiguous only because
 * repeated keys were refused before.
 */
#include "skill_commands/frontmatter.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>
#include <utility>


#include "skills_executor/skill_file.h"

namespace orv::skill_commands {
namespace {

// Refuses a mapping that names one key twice, at any depth.
void check_unique_keys(const YAML::Node& node) {
  // Sequences are entered too, so a repeated key in a map inside a list is found.
  if (node.IsSequence()) {
    for (const auto& item : node) check_unique_keys(item);
    return;
  }
  if (!node.IsMap()) return;
  std::set<std::string> seen;
  for (const auto& entry : node) {
    // Keys are compared by their text, so a and "a" count as the same key. Keys that are
    // themselves lists or maps are not compared.
    if (entry.first.IsScalar() && !seen.insert(entry.first.Scalar()).second) {
      // Thrown as yaml-cpp's own exception so that the parser's catch reports it like any other
      // YAML error.
      throw YAML::Exception(entry.first.Mark(), "duplicate key \"" + entry.first.Scalar() + "\"");
    }
    check_unique_keys(entry.second);
  }
}

}  // namespace

FrontMatter::FrontMatter(std::shared_ptr<const YAML::Node> mapping) : mapping_(std::move(mapping)) {}

bool FrontMatter::has(std::string_view key) const {
  for (const auto& entry : *mapping_) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key) return true;
  }
  return false;
}

// Nothing is the answer both for an absent key and for a value that is no string; has() tells the
// two apart.
std::optional<std::string> FrontMatter::text(std::string_view key) const {
  for (const auto& entry : *mapping_) {
    if (entry.first.IsScalar() && entry.first.Scalar() == key) return yaml_string(entry.second);
  }
  return std::nullopt;
}

std::optional<std::vector<std::optional<std::string>>> FrontMatter::sequence_texts(std::string_view key) const {
  for (const auto& entry : *mapping_) {
    if (!entry.first.IsScalar() || entry.first.Scalar() != key) continue;
    if (!entry.second.IsSequence()) return std::nullopt;
    std::vector<std::optional<std::string>> out;
    out.reserve(entry.second.size());
    for (const auto& item : entry.second) out.push_back(yaml_string(item));
    return out;
  }
  return std::nullopt;
}

Result<FrontMatter> parse_frontmatter_text(std::string_view text) {
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) {
    return fail("missing frontmatter delimiter at start");
  }
  std::string_view rest = text;
  while (rest.starts_with("---\n")) rest.remove_prefix(4);
  while (rest.starts_with("---\r\n")) rest.remove_prefix(5);
  // Any line that begins with three hyphens closes the block, so "----" and "---trailing" do as
  // well. For "---\n\n---\n" the match is at 0 and the YAML is empty, which loads as null and is
  // refused below as no mapping.
  const auto close = rest.find("\n---");
  if (close == std::string_view::npos) return fail("missing closing frontmatter delimiter");
  std::string_view yaml = rest.substr(0, close);
  // The carriage return of a CRLF line before the close is a line end; the
  // YAML reader takes only a whole CRLF as one.
  if (yaml.ends_with('\r')) yaml.remove_suffix(1);
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
    check_unique_keys(root);
  } catch (const YAML::Exception& e) {
    return fail(std::string("YAML parse error: ") + e.what());
  }
  if (!root.IsMap()) return fail("frontmatter is not a YAML mapping");
  return FrontMatter(std::make_shared<const YAML::Node>(std::move(root)));
}

Result<FrontMatter> load_frontmatter(const std::filesystem::path& path) {
  auto text = skills_executor::read_skill_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_frontmatter_text(*text);
}

}  // namespace orv::skill_commands
