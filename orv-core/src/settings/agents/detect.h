// Finding the assistant hosts on this machine: the hosts of the fixed table
// whose folder exists under the home folder, then the other dot-folders of
// the home folder that hold JSON-lines session logs, with how many of their
// sampled lines are conversation records. Never fails: folders and files that
// cannot be read only lower the counts. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "agents/detect_row.h"

namespace orv::agents {

// First the table's hosts in table order (`known`, `path` only when the folder
// exists; their sessions are read by their own capture, so they are not
// sampled and count no records), then the other dot-folders of `home` with
// at least one session file, sorted by path (not `known`, `key` and
// `display` the folder name, `message_records` from the sample). The
// capture and inject texts are left empty.
std::vector<DetectRow> detect(const std::filesystem::path& home);

// The number of conversation records among the first 200 lines of the three
// most recently changed "*.jsonl" files under `folder`.
std::uint64_t sampled_message_records(const std::filesystem::path& folder);

}  // namespace orv::agents
