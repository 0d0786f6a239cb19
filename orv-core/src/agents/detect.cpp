// Assistant-host detection.
#include "agents/detect.h"

namespace orv::agents {

// Gives an empty list for every path, without touching the file system.
std::vector<DetectRow> detect(const std::filesystem::path&) { return {}; }
std::uint64_t sampled_message_records(const std::filesystem::path&) { return 0; }

}  // namespace orv::agents
