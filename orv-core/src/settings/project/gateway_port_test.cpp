// The gateway console's web port from its .env files and WEB_PORT.
#include "project/gateway_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace orv::project {
namespace {

namespace fs = std::filesystem;

// Clears WEB_PORT for each test and puts the earlier state back afterwards, including the case
// that it was not set at all.
class GatewayPort : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "MCP-servers" / "orv-console");
    // Copied into a string before the variable is removed, since the pointer from getenv need not
    // stay valid after that.
    if (const char* v = std::getenv("WEB_PORT")) old_web_port_ = v;
    ::unsetenv("WEB_PORT");
  }
  void TearDown() override {
    if (old_web_port_) ::setenv("WEB_PORT", old_web_port_->c_str(), 1);
    else ::unsetenv("WEB_PORT");
  }
  fs::path write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  fs::path console_env() const { return root_ / "MCP-servers" / "orv-console" / ".env"; }

  orv::testing::TempDir tmp_;
  fs::path root_ = tmp_.path();
  std::optional<std::string> old_web_port_;
};

TEST_F(GatewayPort, EnvFileLines) {
  const fs::path file = root_ / "case.env";
  // In the first case the comment is skipped, "abc" fails to parse and the third line supplies
  // 9001. Names must match exactly, including case and the "=" right behind them. The carriage
  // return in "6000\r" is trimmed away, but a trailing "# http" remains part of the value and
  // makes it invalid.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"# WEB_PORT=1111\nWEB_PORT=abc\nWEB_PORT='9001'\n", 9001},
      {"web_port=1234\n", std::nullopt},
      {"WEB_PORT =1234\n", std::nullopt},
      {"export WEB_PORT=1234\n", std::nullopt},
      {"WEB_PORTS=1234\n", std::nullopt},
      {"  WEB_PORT= \"8080\"  \n", 8080},
      {"WEB_PORT=\"'5000'\"", 5000},
      {"WEB_PORT=0\nWEB_PORT=7000\n", 7000},
      {"WEB_PORT=65536\n", std::nullopt},
      {"WEB_PORT=65535\n", 65535},
      {"WEB_PORT=+42\n", 42},
      {"WEB_PORT=-42\n", std::nullopt},
      {"OTHER=1\r\nWEB_PORT=6000\r\n", 6000},
      {"WEB_PORT=80 # http\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    write(file, text);
    EXPECT_EQ(read_web_port_from_env_file(file), want) << text;
  }
  EXPECT_EQ(read_web_port_from_env_file(root_ / "missing.env"), std::nullopt);
  EXPECT_EQ(read_web_port_from_env_file(root_), std::nullopt);  // a folder
}

// Sources are added from the weakest to the strongest and the earlier ones stay in place, so each
// step shows that the new one wins: 9200 is returned while WEB_PORT still holds 9100.
TEST_F(GatewayPort, ConsoleEnvThenProjectEnvThenVariable) {
  EXPECT_EQ(gateway_web_port(root_), 8765);

  ::setenv("WEB_PORT", "0", 1);
  // Zero is refused, so the default applies.
  EXPECT_EQ(gateway_web_port(root_), 8765);
  ::setenv("WEB_PORT", " 9100 ", 1);
  EXPECT_EQ(gateway_web_port(root_), 9100);

  write(root_ / ".env", "WEB_PORT=9200\n");
  EXPECT_EQ(gateway_web_port(root_), 9200);

  write(console_env(), "WEB_PORT=oops\n");  // no valid line: falls through
  EXPECT_EQ(gateway_web_port(root_), 9200);
  write(console_env(), "WEB_PORT=9300\n");
  EXPECT_EQ(gateway_web_port(root_), 9300);
}

}  // namespace
}  // namespace orv::project
