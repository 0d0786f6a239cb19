// The `replay-arms` command: lists the arms of .orv/replay-arms (free), or
// compares the memory block that shipped against one arm over recent turns
// and prints the report. A run is opt-in (ORV_REPLAY_ENABLED) and needs
// ORV_REPLAY_HOSTED for a billed provider; it has no daily cap and stores
// nothing. Arm files are only read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "replay/arms_pass.h"
#include "util/error.h"

namespace orv::replay::arms {

// <root>/.orv/replay-arms
std::filesystem::path arms_folder(const std::filesystem::path& root);

// "none" (no memory), then the arm files sorted by name: every "<name>.md"
// except orv, readme and none (any ASCII case) and files blank after
// trimming. A file that cannot be read fails ("read <path>" over the cause);
// a folder that cannot be listed gives "none" alone.
Result<std::vector<ReplayArm>> load_arms(const std::filesystem::path& root);

// The listing text, every line ended.
std::string render_listing(const std::filesystem::path& folder, const std::vector<ReplayArm>& arms);

// The command.
Status run_command(const std::filesystem::path& root, std::string_view against, bool run, std::size_t limit,
                   bool json);

}  // namespace orv::replay::arms
