// Where an OpenClaw or Hermes agent keeps its memory on this computer, for
// `mem import openclaw|hermes` without a path. Reads $HOME and the file
// system afresh on each call.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace orv::memory::import {

// The folders below the home folder that hold agent memory (a workspace
// root, or a folder with profiles), from ".openclaw/workspace",
// ".openclaw" and ".hermes" in that order. A candidate below which another
// kept candidate lies is dropped (".openclaw/workspace" wins over
// ".openclaw"). `source` exactly "openclaw" keeps those at or below
// ".openclaw", exactly "hermes" those at or below ".hermes"; any other text
// keeps all. Empty without a home folder.
std::vector<std::filesystem::path> detect_workspace_source(std::string_view source);

}  // namespace orv::memory::import
