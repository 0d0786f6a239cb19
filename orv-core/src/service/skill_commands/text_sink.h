// The report sink of the skill commands: the one of skills_registry.
#pragma once

#include "skills_registry/text_sink.h"

namespace orv::skill_commands {

using skills_registry::buffer_sink;
using skills_registry::TextSink;
using skills_registry::write_line;

}  // namespace orv::skill_commands
