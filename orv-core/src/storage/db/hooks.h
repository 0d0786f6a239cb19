// What the hook statements of Database take, and the process-wide change
// counter they advance. The hook statements of this process add 1 to the
// counter after they succeed (and after the database lock is released); a
// hook engine that sees it move drops its cached lists. Changes made by other
// processes do not move it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::db {

inline std::atomic<std::uint64_t> HOOKS_GENERATION{0};

// The input of Database::insert_hook. The texts are the caller's; an absent
// one is stored as NULL.
struct NewHook {
  std::string_view name;
  std::string_view event_name;
  std::optional<std::string_view> matcher_type{};
  std::optional<std::string_view> matcher_value{};
  std::string_view hook_type = "command";
  std::string_view hook_command;
  std::optional<std::string_view> hook_config{};
  std::int32_t priority = 0;
};

}  // namespace orv::db
