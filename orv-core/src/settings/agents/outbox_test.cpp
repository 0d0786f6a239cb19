// The agent's outbox: delivered once, dropped when its stamp is stale.
#include "agents/outbox.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/temp_dir.h"

namespace orv::agent {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// An RFC 3339 UTC time `age` ago, with "+00:00" as the offset.
std::string stamp_ago(std::chrono::seconds age) {
  const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - age);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", at);
}

class Outbox : public ::testing::Test {
 protected:
  fs::path write(std::string_view text) { return dir_.write(".orv/agent/outbox.md", text); }
  testing::TempDir dir_;
};

TEST_F(Outbox, DeliversOnceWithoutItsStampLines) {
  const fs::path path = write("<!-- ts:" + stamp_ago(std::chrono::seconds(30)) +
                              " -->\r\n\n  Check the lexer.\n<!-- ts:later -->\nThen ship.\n\n");
  EXPECT_EQ(read_outbox(dir_.path(), 120), "Check the lexer.\nThen ship.");
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(read_outbox(dir_.path(), 120), std::nullopt);
}

TEST_F(Outbox, StaleStampEmptiesTheFileUnseen) {
  const struct {
    std::string text;
    std::optional<std::string> delivered;
  } cases[] = {
      {"<!-- ts:" + stamp_ago(std::chrono::minutes(5)) + " -->\nold news", std::nullopt},
      {"<!-- ts:" + stamp_ago(std::chrono::seconds(125)) + " -->\nold news", std::nullopt},
      {"<!-- ts:" + stamp_ago(std::chrono::seconds(30)) + " -->\nfresh news", "fresh news"},
      // A stamp that does not parse is no age at all.
      {"<!-- ts: " + stamp_ago(std::chrono::minutes(5)) + " -->\nstill delivered",
       "still delivered"},
      {"<!-- ts:yesterday -->\nstill delivered", "still delivered"},
      {"no stamp at all", "no stamp at all"},
      {"<!-- ts:" + stamp_ago(std::chrono::seconds(1)) + " -->\n<!-- ts:x -->\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path path = write(c.text);
    EXPECT_EQ(read_outbox(dir_.path(), 120), c.delivered) << c.text;
    EXPECT_EQ(read_file(path), "") << c.text;
  }
}

TEST_F(Outbox, BlankOrMissingGivesNothingAndIsLeftAlone) {
  EXPECT_EQ(read_outbox(dir_.path(), 120), std::nullopt);
  const fs::path path = write(" \n\t\n");
  EXPECT_EQ(read_outbox(dir_.path(), 120), std::nullopt);
  EXPECT_EQ(read_file(path), " \n\t\n");
}

}  // namespace
}  // namespace orv::agent
