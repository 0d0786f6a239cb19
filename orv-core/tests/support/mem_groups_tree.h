// Helpers of the tests of the groups nested in `mem` (library,
// contradictions, dedup, entities, vault): words that start at the group
// ({"vault", "list"} is "mem vault list"), read through the whole tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands/mem.h"
#include "cli/commands/mem_groups.h"
#include "cli/parser/command.h"
#include "support/cli_tree.h"

namespace orv::cli::testing::mem_groups {

inline Words under_mem(const Words& words) {
  Words full{"mem"};
  full.insert(full.end(), words.begin(), words.end());
  return full;
}

inline const Command& group_command(std::string_view name) {
  return *tree().find_subcommand("mem")->find_subcommand(name);
}

inline std::string joined(const Words& words) { return testing::joined(under_mem(words)); }
inline ParseResult parse(const Words& words) { return testing::parse(under_mem(words)); }
inline void expect_refused(const Words& words, std::string_view needle) {
  testing::expect_refused(under_mem(words), needle);
}
inline std::string help_of(const Words& words) { return testing::help_of(under_mem(words)); }

inline bool contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

// The group value of a line that must parse, read through the whole tree.
template <class Nested>
auto read(const Words& words) {
  return subcommand<cmd::Mem, Nested>(under_mem(words)).command;
}

template <class Sub, class Nested>
Sub verb(const Words& words) {
  auto g = read<Nested>(words);
  Sub* v = get_if<Sub>(&g);
  if (!v) {
    ADD_FAILURE() << joined(words) << " read into another verb, index " << g.index();
    return Sub{};
  }
  return std::move(*v);
}

inline Words with(std::string_view group, const Words& w) {
  Words full{std::string(group)};
  full.insert(full.end(), w.begin(), w.end());
  return full;
}
template <class Sub>
Sub library(const Words& w) {
  return verb<Sub, cmd::mem_cmd::Library>(with("library", w));
}
template <class Sub>
Sub contradictions(const Words& w) {
  return verb<Sub, cmd::mem_cmd::Contradictions>(with("contradictions", w));
}
template <class Sub>
Sub dedup(const Words& w) {
  return verb<Sub, cmd::mem_cmd::Dedup>(with("dedup", w));
}
template <class Sub>
Sub entities(const Words& w) {
  return verb<Sub, cmd::mem_cmd::Entities>(with("entities", w));
}
template <class Sub>
Sub vault(const Words& w) {
  return verb<Sub, cmd::mem_cmd::Vault>(with("vault", w));
}

}  // namespace orv::cli::testing::mem_groups
