// The session commands' pieces: making sure the project's daemon runs, the
// session-start context block, and the local services check.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "hook.h"

namespace orv::hook {

// Starts the project's daemon in the background when nothing answers on
// its socket; never waits for it. Fails only when the current folder
// cannot be read or the state folder cannot be created.
Status cmd_ensure();

// The session-start context block of the current folder.
std::expected<std::string, std::string> cmd_context();
std::expected<std::string, std::string> session_context();

// Starts the project's local services when they are down, appending their
// section to `text`. Never fails.
void cmd_startup(const std::filesystem::path& project, std::string& text);

}  // namespace orv::hook
