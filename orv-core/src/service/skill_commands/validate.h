// `skill validate`: the front matter of SKILL.md files and the actions.json
// beside them checked against the keys and shapes the executor and the
// workflow runner read. Reads only; safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "skill_commands/text_sink.h"
#include "util/error.h"

namespace orv::skill_commands {

class FrontMatter;

// The first front-matter rule the mapping breaks, as its message ("missing
// required field 'name'", "'description' exceeds 200 chars (201 chars)",
// "kind=workflow requires field 'actions'", ...); nothing when it passes.
std::optional<std::string> frontmatter_failure(const FrontMatter& front);

// The first rule an actions document breaks, given its text ("JSON parse
// error: {}", "root is not a JSON object", "stopping_points[0] option '1'
// step 0 missing 'tool'", ...); nothing when it passes.
std::optional<std::string> actions_failure(std::string_view json_text);

// Checks the files `name` or `all` choose below `skills_root` and reports
// the counts and failures to `out`. `all` checks every SKILL.md (a name is
// then ignored); a name that is an existing file checks that file, else the
// skill of that name. Errors: "skills directory not found: {}", "skill '{}'
// not found under {}", "specify a skill name or pass --all", "{} validation
// failure(s)", the finder's or the sink's.
Status validate(const std::filesystem::path& skills_root, std::optional<std::string_view> name,
                bool all, const TextSink& out);

}  // namespace orv::skill_commands
