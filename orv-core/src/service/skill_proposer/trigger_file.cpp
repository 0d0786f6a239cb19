// Trigger phrases into SKILL.md; see trigger_file.h.
#include "skill_proposer/trigger_file.h"

#include <fmt/format.h>

#include <string_view>

#include "skills_registry/skills_folder.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

constexpr std::string_view kEmptyList = "trigger_phrases: []";

// The phrase as a double-quoted scalar that YAML and JSON read alike: its
// double quotes dropped, backslashes and the characters YAML does not take
// raw (C0 controls, DEL, C1 controls) escaped the way a JSON writer does.
std::string quoted_phrase(std::string_view phrase) {
  const std::string text = util::to_valid_utf8(phrase);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{:04x}", byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  out += '"';
  return out;
}

}  // namespace

void fill_trigger_phrases(const std::filesystem::path& skill_file,
                          std::span<const std::string> phrases) {
  const std::filesystem::path path =
      skill_file.is_absolute() ? skill_file : skills_registry::skills_dir() / skill_file;
  auto text = util::read_file(path);
  if (!text) return;
  const auto at = text->find(kEmptyList);
  if (at == std::string::npos) return;
  std::string list;
  for (const std::string& phrase : phrases) {
    if (!list.empty()) list += ", ";
    list += quoted_phrase(phrase);
  }
  text->replace(at, kEmptyList.size(), fmt::format("trigger_phrases: [{}]", list));
  // A link at the path keeps leading to the skill file it names.
  (void)util::write_file_atomically(path, *text, {.keep_link = true});
}

}  // namespace orv::skill_proposer
