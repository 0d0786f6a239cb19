// Tests of reading stacks.toml and of the current stack.
#include "stack_registry/stack_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::stack_registry {
namespace {
namespace fs = std::filesystem;

TEST(StackRegistryParse, DefaultsAndFields) {
  // Empty text is a valid file, because neither top-level key is required.
  auto empty = parse("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->schema_version, 0u);
  EXPECT_TRUE(empty->stacks.empty());

  // 4294967295 is the largest value a u32 holds. The keys description and note belong to no field
  // and are passed over, and the bare [stacks.a] header is enough to create a stack made up of
  // defaults.
  auto reg = parse(R"(
schema_version = 4294967295
description = "ignored"
[stacks.b]
processes = ["daemon", "worker"]
optional = ["gateway"]
lanes_on = []
exec_world = "local"
entrypoints = ["service start"]
note = "ignored too"
[stacks.a]
[stacks."Z"]
lanes_off = ["x"]
)");
  ASSERT_TRUE(reg.has_value()) << reg.error().message();
  EXPECT_EQ(reg->schema_version, 4294967295u);
  // The file declares b, a, Z; the map hands them back sorted, with the capital first because its
  // byte is smaller than those of the lower-case letters.
  std::vector<std::string> order;
  for (const auto& [name, _] : reg->stacks) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"Z", "a", "b"}));  // byte order

  const StackSpec& b = reg->stacks.at("b");
  EXPECT_EQ(b.processes, (std::vector<std::string>{"daemon", "worker"}));
  EXPECT_EQ(b.optional, std::vector<std::string>{"gateway"});
  // An empty lanes_on is present and closes the set to no lanes, while the missing lanes_off stays
  // nullopt; the table and the checks depend on that difference.
  EXPECT_EQ(b.lanes_on, std::vector<std::string>{});
  EXPECT_EQ(b.lanes_off, std::nullopt);
  EXPECT_EQ(b.exec_world, "local");
  EXPECT_EQ(b.entrypoints, std::vector<std::string>{"service start"});
  EXPECT_EQ(reg->stacks.at("a"), StackSpec{});
  EXPECT_EQ(reg->stacks.at("Z").lanes_off, std::vector<std::string>{"x"});
}

TEST(StackRegistryParse, UnusableFiles) {
  // Each text has one thing wrong, such as a number one past the u32 range, a stack that is not a
  // table, a wrong element type, a repeated key or an unclosed header. None may give a partly
  // filled registry.
  for (const char* text : {
           "schema_version = -1\n",
           "schema_version = 4294967296\n",
           "schema_version = \"1\"\n",
           "stacks = 1\n",
           "[stacks]\na = 1\n",
           "[stacks.a]\nprocesses = \"daemon\"\n",
           "[stacks.a]\noptional = [1]\n",
           "[stacks.a]\nexec_world = [\"local\"]\n",
           "[stacks.a]\nlanes_on = \"x\"\n",
           "[stacks.a]\nentrypoints = [true]\n",
           "[stacks.a]\nprocesses = []\nprocesses = []\n",
           "[stacks.a\n",
       }) {
    EXPECT_FALSE(parse(text).has_value()) << text;
  }
}

TEST(StackRegistryParse, LaneSetsAndRefusalTexts) {
  auto both = parse("[stacks.x]\nlanes_on = []\nlanes_off = []\n");
  ASSERT_TRUE(both.has_value());  // a contradiction for the check, not for decoding
  EXPECT_EQ(both->stacks.at("x").lanes_on, std::vector<std::string>{});
  EXPECT_EQ(both->stacks.at("x").lanes_off, std::vector<std::string>{});

  // The texts are compared in full because parse() passes the reader's message on unchanged. A
  // stack written as an array is refused by name, in line with kTableOnly, and a TOML date counts
  // as a map in the message.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"schema_version = -1\n", "invalid value: integer `-1`, expected u32"},
      {"schema_version = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"stacks = []\n", "invalid type: sequence, expected a map"},
      {"stacks = { a = [\"daemon\"] }\n", "invalid type: sequence, expected struct StackSpec"},
      {"stacks = { a = 1979-05-27 }\n", "invalid type: map, expected struct StackSpec"},
      {"[stacks.a]\nprocesses = \"daemon\"\n",
       "invalid type: string \"daemon\", expected a sequence"},
      {"[stacks.a]\noptional = [1]\n", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, want] : cases) {
    auto reg = parse(text);
    // ASSERT stops the test here, since error() may only be read when the result holds no value.
    ASSERT_FALSE(reg.has_value()) << text;
    EXPECT_EQ(reg.error().message(), want) << text;
  }
  EXPECT_EQ(unusable_message("/srv/orv"),
            "stacks.toml not found or unreadable at /srv/orv/stacks.toml");
}

TEST(StackRegistryLoad, MissingOrInvalidIsNothing) {
  const orv::testing::TempDir tmp;
  const fs::path root = tmp.path();
  EXPECT_EQ(load(root), std::nullopt);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // load() opens the file.
  std::ofstream(root / "stacks.toml") << "stacks = 1\n";
  EXPECT_EQ(load(root), std::nullopt);
  // Opening an ofstream truncates by default, so this text replaces the invalid one instead of
  // following it.
  std::ofstream(root / "stacks.toml") << "[stacks.lab]\nprocesses = [\"daemon\"]\n";
  auto reg = load(root);
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->stacks.at("lab").processes, std::vector<std::string>{"daemon"});
}

TEST(CurrentStack, SetNonEmptyValidOnly) {
  const char* old = std::getenv("ORV_STACK");
  // The pointer from getenv may stop being valid once the environment changes, so the old value is
  // copied before the first unsetenv.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("ORV_STACK");
  EXPECT_EQ(current_stack(), std::nullopt);
  ::setenv("ORV_STACK", "", 1);
  EXPECT_EQ(current_stack(), std::nullopt);
  ::setenv("ORV_STACK", " brand ", 1);
  // The surrounding spaces survive: only emptiness is tested, not blankness.
  EXPECT_EQ(current_stack(), " brand ");
  ::setenv("ORV_STACK", "\xFF", 1);
  // The byte 0xFF occurs in no valid UTF-8 text, so the variable counts as not set.
  EXPECT_EQ(current_stack(), std::nullopt);
  // An unset variable is put back as unset, not as empty. The checks above use EXPECT, which
  // carries on after a failure, so this restore is still reached.
  if (saved) {
    ::setenv("ORV_STACK", saved->c_str(), 1);
  } else {
    ::unsetenv("ORV_STACK");
  }
}

TEST(CurrentStack, CloudOnlyForTheTrimmedExactWord) {
  // nullptr stands for an unset variable. Trimming takes off the outer space and line end of "
  // cloud\n", but what remains must match as a whole, so "cloudy" and "cloud x" do not count.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false},        {"cloud", true},      {" cloud\n", true},
      {"Cloud", false}, {"cloudy", false}, {"cloud x", false},
  };
  for (const auto& [value, cloud] : cases) {
    // Declared inside the loop, so each value's scope ends before the next one is set.
    orv::testing::ScopedEnv stack("ORV_STACK", value);
    EXPECT_EQ(is_cloud_stack(), cloud) << (value ? value : "(unset)");
  }
}

}  // namespace
}  // namespace orv::stack_registry
