// Command values of the `hook` group: the stored shell commands that run
// before and after tool calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands/handler.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

// Event names, matcher types and the JSON texts are free text here: the
// hook engine decides what they mean.
namespace hook_cmd {
struct List {
  static constexpr std::string_view kName = "list";
  std::optional<std::string> event;
  void fields(auto& f) { f("event", event); }
};
struct Add {
  static constexpr std::string_view kName = "add";
  std::string name;
  std::string event;
  std::string command;
  std::optional<std::string> matcher_type;
  std::optional<std::string> matcher_value;
  std::optional<std::string> config;
  std::int32_t priority = 0;  // lower runs first
  void fields(auto& f) {
    f("name", name);
    f("event", event);
    f("command", command);
    f("matcher_type", matcher_type);
    f("matcher_value", matcher_value);
    f("config", config);
    f("priority", priority);
  }
};
struct Remove {
  static constexpr std::string_view kName = "remove";
  std::int64_t id = 0;
  void fields(auto& f) { f("id", id); }
};
struct Enable {
  static constexpr std::string_view kName = "enable";
  std::int64_t id = 0;
  void fields(auto& f) { f("id", id); }
};
struct Disable {
  static constexpr std::string_view kName = "disable";
  std::int64_t id = 0;
  void fields(auto& f) { f("id", id); }
};
struct Test {
  static constexpr std::string_view kName = "test";
  std::int64_t id = 0;
  std::optional<std::string> context;  // absent: the handler's minimal test context
  void fields(auto& f) {
    f("id", id);
    f("context", context);
  }
};
}  // namespace hook_cmd

using HookCommand = OneOf<hook_cmd::List, hook_cmd::Add, hook_cmd::Remove, hook_cmd::Enable,
                          hook_cmd::Disable, hook_cmd::Test>;

struct Hook {
  static constexpr std::string_view kName = "hook";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  HookCommand command;
  void fields(auto& f) { f.group(command); }
};
// list, add, remove, enable, disable and test (cli/handlers/hook.cpp).
orv::Status handle(const Hook& command, DispatchContext& context);

}  // namespace orv::cli::cmd
