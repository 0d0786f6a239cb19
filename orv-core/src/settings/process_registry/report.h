// The two renderings of the process registry with the live state of every
// declared process: a text block for people (printed by `builds`) and a JSON
// value for programs. Built afresh on each call from processes.toml,
// stacks.toml and the probes; neither can fail. Probes block (see
// process_registry.h); the functions hold no shared state.
#pragma once

#include <filesystem>

#include <nlohmann/json_fwd.hpp>

#include "process_registry/process_registry.h"

namespace orv::stack_registry {
struct Registry;
}

namespace orv::process_registry {

// Whether a declared launch agent is broken (`status` exactly "broken")
// and its property-list file is still there. A `plist` that begins with
// "~/" is under HOME (false when HOME is unset); any other is taken as
// written, a relative one from the working folder. Links are followed; a
// failed query is false.
bool broken_agent_installed(const AgentSpec& agent);

// The text block: a blank line, "processes (processes.toml)", the table of
// declared processes, the broken launchd agents and the summary line(s).
// Empty when processes.toml is missing or invalid. Every process is probed
// twice: once for its line, once for the summary.
std::string print_report(const std::filesystem::path& project_root);

// {"process": [one object per declared process, in file order]}; each
// process is probed once. The agents are not part of it.
nlohmann::json report_json(const std::filesystem::path& project_root, const Registry& registry);

// The object of one process: "declared_in", "kind", "name", "problem",
// "red", "stack" and "state". `stacks` is the loaded stacks file, if any.
nlohmann::json report_row_json(const std::filesystem::path& project_root, const ProcessSpec& spec,
                               const stack_registry::Registry* stacks);

}  // namespace orv::process_registry
