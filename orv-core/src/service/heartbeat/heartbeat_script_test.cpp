// Which entries of a real scripts folder are kept.
#include "heartbeat/heartbeat_script.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace orv::heartbeat {
namespace {

TEST(HeartbeatScript, KeepsOnlyLowerCaseShPyJs) {
  orv::testing::TempDir dir;
  // The last rows probe how extension() splits a name: "h.tar.sh" is kept because the extension
  // starts at the last dot, while ".sh" is dropped because a name whose one dot comes first has no
  // extension.
  for (const char* name : {"a.sh", "b.py", "c.js", "d.ts", "e.SH", "f", "g.bash", "h.tar.sh", ".sh"}) {
    dir.write(name, "#!/bin/sh\n");
  }
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (auto k = is_heartbeat_script(Result<std::filesystem::directory_entry>(entry))) {
      kept.push_back(k->path().filename().string());
    }
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // the list.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"a.sh", "b.py", "c.js", "h.tar.sh"}));
}

TEST(HeartbeatScript, UnreadableEntryIsDropped) {
  EXPECT_EQ(is_heartbeat_script(fail("permission denied")), std::nullopt);
}

}  // namespace
}  // namespace orv::heartbeat
