// The adaptation of an imported skill source to this system's SKILL.md: which
// of five formats a source file is (a native skill, a Claude Code command or
// subagent, a Hermes skill, any other markdown), the skill's name, its
// canonical text and the warnings for the person. Nothing here reads or
// writes a file. Safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::skill_commands {

class FrontMatter;

enum class SourceFormat { OrvNative, ClaudeCommand, ClaudeAgent, Hermes, RawMarkdown };

// The variant's name as the import prints it ("OrvNative", "Hermes", ...).
std::string_view source_format_name(SourceFormat format);

struct ImportedSkill {
  std::string content;  // the whole SKILL.md
  std::string name;     // also the folder it is imported into
  SourceFormat format = SourceFormat::RawMarkdown;
  std::vector<std::string> warnings;  // in the order raised
};

// Adapts the source file `text`, read from `path`. Errors: "orv skill missing
// 'name'", "could not derive name from {}", "refusing unsafe skill name {}
// from {}" (the name quoted).
Result<ImportedSkill> adapt_import_source(std::string_view text, const std::filesystem::path& path);

// The skill name for `path`: a usable trimmed `candidate`; else for a
// SKILL.md file its folder's name (not "skill", not an import staging
// folder "ld4-import-..."); else the file stem. Nothing when none applies.
std::optional<std::string> derive_skill_name(const std::filesystem::path& path,
                                             std::optional<std::string_view> candidate);

// The text value of `key`, trimmed; nothing when `front` is absent, the key
// holds no YAML string or the trimmed text is empty.
std::optional<std::string> frontmatter_text(const FrontMatter* front, std::string_view key);

// `text` when at most 200 bytes; else its first 197 bytes (never cutting a
// character) and "...".
std::string clip_description(std::string_view text);

}  // namespace orv::skill_commands
