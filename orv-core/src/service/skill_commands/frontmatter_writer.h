// The front-matter value writer lives with the skill registry, below the
// proposer that also writes drafts; the skill commands use it from here.
#pragma once

#include "skills_registry/frontmatter_writer.h"

namespace orv::skill_commands {
using skills_registry::yaml_block_value;
using skills_registry::yaml_double_quoted;
using skills_registry::yaml_flow_item;
using skills_registry::yaml_flow_items;
}  // namespace orv::skill_commands
