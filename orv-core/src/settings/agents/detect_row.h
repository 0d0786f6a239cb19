// One row of the assistant-host detection: what `agents::detect` finds for
// a host of the fixed table or for another dot-folder of the home folder.
// A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orv::agents {

struct DetectRow {
  std::string key;                  // host key, or the folder name of a found folder
  std::string display;              // display name
  std::optional<std::string> path;  // the host folder when installed
  bool installed = false;
  std::string capture;                // how the host's sessions reach memory
  std::string inject;                 // how memory reaches the host
  bool known = false;                 // one of the fixed table's hosts
  std::uint64_t message_records = 0;  // conversation records in its sampled session files
  friend bool operator==(const DetectRow&, const DetectRow&) = default;
};

}  // namespace orv::agents
