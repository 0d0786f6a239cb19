// The detection report's two row forms.
#include "cli/agent_detection.h"

#include <gtest/gtest.h>

namespace orv::cli {
namespace {

// Compares the whole report as one string, so row order, spacing and the final line end all count.
TEST(RenderAgentDetection, InstalledAndMissingHosts) {
  // The missing host carries capture and inject texts too, which must stay out of its single line.
  const std::vector<agents::DetectRow> rows = {
      {"codex", "Codex", std::nullopt, false, "not installed", "not installed"},
      {"claude-code", "Claude Code", "/home/u/.claude", true,
       "works \u2014 `mem capture-ide --source claude-code` (projects)", "covered \u2014 hooks"},
  };
  EXPECT_EQ(render_agent_detection(rows),
            "Codex \u2014 not installed (probed codex)\n"
            "Claude Code (/home/u/.claude)\n"
            "  capture: works \u2014 `mem capture-ide --source claude-code` (projects)\n"
            "  inject:  covered \u2014 hooks\n");
  // No rows give no text, not a placeholder.
  EXPECT_EQ(render_agent_detection({}), "");
}

}  // namespace
}  // namespace orv::cli
