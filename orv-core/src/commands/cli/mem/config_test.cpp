// The report lines of `mem config`.
#include "cli/mem/config.h"

#include <gtest/gtest.h>

namespace orv::cli::mem {
namespace {

TEST(ConfigText, FiveLinesOrFourWithoutAProcessCount) {
  // A count of 0 is a known count and must still give the fifth line; it differs from having no
  // count.
  ConfigFacts facts{.config_path = std::nullopt,
                    .extraction_provider = "auto",
                    .workspace_root = "/p/.orv/workspace",
                    .memory_db = "/p/memory.db",
                    .active_processes = 0};
  EXPECT_EQ(config_text(facts),
            "config_path: (none \u2014 using defaults)\nextraction_provider: auto\n"
            "workspace_root: /p/.orv/workspace\nmemory_db: /p/memory.db\nactive_processes: 0\n");
  // Turns both optional values round: a path replaces the "none" text, and the missing count
  // removes its line without leaving an empty one.
  facts.config_path = "/p/memory.toml";
  facts.active_processes = std::nullopt;
  EXPECT_EQ(config_text(facts),
            "config_path: /p/memory.toml\nextraction_provider: auto\n"
            "workspace_root: /p/.orv/workspace\nmemory_db: /p/memory.db\n");
}

}  // namespace
}  // namespace orv::cli::mem
