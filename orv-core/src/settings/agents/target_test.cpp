#include "agents/target.h"

#include <gtest/gtest.h>

namespace orv::agents {
namespace {

using T = AgentTarget;

TEST(AgentTarget, ParseNamesEveryValueAndItsAliases) {
  struct Case {
    const char* text;
    std::optional<std::vector<T>> want;
  };
  const Case cases[] = {
      {"cursor", std::vector{T::Cursor}},
      {"CURSOR", std::vector{T::Cursor}},
      {"cc", std::vector{T::ClaudeCode}},
      {"ClaudeCode", std::vector{T::ClaudeCode}},
      {"claude-code", std::vector{T::ClaudeCode}},
      {"hermes", std::vector{T::Hermes}},
      {"Codex", std::vector{T::Codex}},
      {"openclaw", std::vector{T::Openclaw}},
      {"auto", std::vector{T::Auto}},
      {"all", std::vector{T::Cursor, T::ClaudeCode, T::Hermes, T::Codex, T::Openclaw}},
      {"ALL", std::vector{T::Cursor, T::ClaudeCode, T::Hermes, T::Codex, T::Openclaw}},
      {" cursor", std::nullopt},
      {"cursor ", std::nullopt},
      {"claude_code", std::nullopt},
      {"foo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_target(c.text), c.want) << c.text;
}

TEST(AgentTarget, EveryValueParsesBackFromItsName) {
  const char* names[] = {"cursor", "claude-code", "hermes", "codex", "openclaw", "auto"};
  ASSERT_EQ(std::size(names), kAgentTargets.size());
  for (std::size_t i = 0; i < kAgentTargets.size(); ++i) {
    EXPECT_EQ(target_name(kAgentTargets[i]), names[i]);
    EXPECT_EQ(parse_target(names[i]), std::vector{kAgentTargets[i]});
  }
}

}  // namespace
}  // namespace orv::agents
