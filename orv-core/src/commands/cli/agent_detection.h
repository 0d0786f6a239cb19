// The text report of `agents detect`. Pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "agents/detect_row.h"

namespace orv::cli {

// Per host: "{display} — not installed (probed {key})" when it is not
// installed; otherwise "{display} ({path})", "  capture: {capture}" and
// "  inject:  {inject}". Every line ends with a line end.
std::string render_agent_detection(const std::vector<agents::DetectRow>& rows);

}  // namespace orv::cli
