// The exact wording of this module's context messages.
#include "hosts/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::hosts {
namespace {

TEST(HostsErrorText, MessageTexts) {
  const std::filesystem::path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {read_hosts_toml(p), "read hosts.toml at /p/f"},
      {parse_hosts_toml(p), "parse hosts.toml at /p/f"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::hosts
