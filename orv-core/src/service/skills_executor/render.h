// The text an assistant receives when it loads a skill: a header of the
// skill's metadata, then its instructions with the path and user
// placeholders filled in, inline commands run (inline_shell.h), and the
// skill's settings and supporting files listed.
//
// Never fails: every problem becomes text in the result. Blocks the calling
// thread while inline commands run. Thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "skills_executor/skill_file.h"

namespace orv::skills_executor {

struct RenderOptions {
  // Run the body's inline commands. Off for callers that reach this system
  // from outside (the MCP server's assistants): each command is replaced by
  // kInlineShellOff instead.
  bool inline_shell = true;
};

// The header, the processed instructions, the settings block and the
// supporting files.
std::string render_skill_content(const Skill& skill, const RenderOptions& options = {});

// "# SKILL: {name}", "Description: {}", then "When to use", "Version" and the
// three tool lists where not empty, and the "## Skill Instructions:" block.
std::string render_header(const Skill& skill);

// `text` with "${QUARN_" turned into "${ORV_" first, then ${ORV_SKILL_DIR},
// ${ORV_PROJECT_ROOT} and ${ORV_USER} (USER, else USERNAME, else left as
// written) replaced everywhere.
std::string fill_placeholders(std::string text, std::string_view skill_dir,
                              std::string_view project_root);

// "\n\n[Skill config (from settings):\n  name = value\n...\n]\n" for the text
// entries of metadata.orv.config: each gateway setting's value, "(hidden)"
// for a set one whose name mentions a secret word, "(unset)" for one not
// set. Empty when there are none.
std::string skill_config_block(const Skill& skill);

// The folders of a skill's supporting files, in the order they are listed.
inline constexpr std::array<std::string_view, 4> kSupportingFolders = {"references", "templates",
                                                                       "scripts", "assets"};

// The regular files (links followed) directly inside the supporting folders
// of `skill_dir`, folder by folder and then as the listing gives them, each
// as "<folder>/<file name>"; unreadable folders and entries are passed over.
std::vector<std::filesystem::path> supporting_files(const std::filesystem::path& skill_dir);

// "\n\n[Supporting files available:]\n- references/a.md\n...\n" for the files
// of supporting_files; empty when there are none.
std::string supporting_files_block(const std::filesystem::path& skill_dir);

// The parent folder of the skill's file; "." when it has none.
std::filesystem::path skill_folder(const Skill& skill);

}  // namespace orv::skills_executor
