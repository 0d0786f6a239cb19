// Writes the trigger phrases chosen at promotion into a skill's SKILL.md.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace orv::skill_proposer {

// Replaces the first "trigger_phrases: []" of the file (an absolute path as
// it is, a relative one under the skills folder) by the phrases as a YAML
// flow list of double-quoted scalars, double quotes dropped from each phrase
// and the rest escaped as in JSON strings. The file is replaced through a
// temporary file and a rename. A file without that text is left as it is;
// every failure is ignored.
void fill_trigger_phrases(const std::filesystem::path& skill_file,
                          std::span<const std::string> phrases);

}  // namespace orv::skill_proposer
