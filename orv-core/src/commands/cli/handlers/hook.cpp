// Handlers of the `hook` commands: the table of stored hooks, adding,
// removing and switching one, and a test run of an event through the hook
// engine.
#include "cli/commands/hook.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "channel/utf8.h"
#include "cli/dispatch.h"
#include "db/database.h"
#include "db/hooks.h"
#include "db/rows_core.h"
#include "hook_engine/hook_engine.h"
#include "project/output.h"

namespace orv::cli::cmd {
namespace {

namespace he = hook_engine;

// Commands up to this many characters show whole in the list.
constexpr std::size_t kCommandWidth = 40;

// Ends the command with exit code 1 and `text` on standard error.
[[noreturn]] void refuse(std::string_view text) {
  project::flush_stdout();
  project::print_error_text(text);
  std::exit(1);
}

// The first `count` characters of `text`.
std::string_view leading_chars(std::string_view text, std::size_t count) {
  return channel::first_scalars_view(text, count);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string shown_command(std::string_view command) {
  if (char_count(command) <= kCommandWidth) return std::string(command);
  return std::string(leading_chars(command, kCommandWidth - 3)) + "...";
}

std::string row(std::string_view id, std::string_view name, std::string_view event,
                std::string_view matcher, std::string_view value, std::string_view priority,
                std::string_view on, std::string_view command) {
  return fmt::format("{:<5} {:<20} {:<15} {:<15} {:<15} {:<8} {:<4} {}\n", id, name, event, matcher,
                     value, priority, on, command);
}

Status list(const hook_cmd::List& c, db::Database& db) {
  auto hooks = db.list_hooks(c.event ? std::optional<std::string_view>(*c.event) : std::nullopt);
  if (!hooks) return fail(hooks.error());
  if (hooks->empty()) {
    project::print_line("No hooks registered.");
    return {};
  }
  std::string out = row("ID", "Name", "Event", "Matcher", "Value", "Priority", "On", "Command");
  for (const auto& h : *hooks) {
    // "Y" only for the value the engine runs.
    out += row(std::to_string(h.id), h.name, h.event_name, h.matcher_type.value_or("*"),
               h.matcher_value.value_or("*"), std::to_string(h.priority),
               h.enabled == 1 ? "Y" : "N", shown_command(h.hook_command));
  }
  project::print_text(out);
  return {};
}

Status add(const hook_cmd::Add& c, db::Database& db) {
  // A config the engine could not read would run a blocking hook as a
  // non-blocking one, so it is refused here.
  if (c.config)
    if (auto read = he::read_config(*c.config); !read)
      refuse(fmt::format("Invalid config JSON: {}\n", read.error().chain()));
  const auto view = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  db::NewHook hook{.name = c.name,
                   .event_name = c.event,
                   .matcher_type = view(c.matcher_type),
                   .matcher_value = view(c.matcher_value),
                   .hook_type = "command",
                   .hook_command = c.command,
                   .hook_config = view(c.config),
                   .priority = c.priority};
  auto id = db.insert_hook(hook);
  if (!id) return fail(id.error());
  project::print_line(fmt::format("Added hook '{}' (id={}) on event '{}'", c.name, *id, c.event));
  return {};
}

// The hook with this id, or the end of the command.
Result<db::HookRecord> existing(db::Database& db, std::int64_t id) {
  auto hook = db.get_hook(id);
  if (!hook) return fail(hook.error());
  if (!*hook) refuse(fmt::format("Hook {} not found\n", id));
  return **hook;
}

Status remove(const hook_cmd::Remove& c, db::Database& db) {
  if (auto found = existing(db, c.id); !found) return fail(found.error());
  if (auto done = db.delete_hook(c.id); !done) return done;
  project::print_line(fmt::format("Removed hook {}", c.id));
  return {};
}

Status set_enabled(std::int64_t id, bool enabled, db::Database& db) {
  if (auto found = existing(db, id); !found) return fail(found.error());
  if (auto done = db.set_hook_enabled(id, enabled); !done) return done;
  project::print_line(fmt::format("Hook {} {}", id, enabled ? "enabled" : "disabled"));
  return {};
}

he::HookContext test_context(const db::HookRecord& hook) {
  he::HookContext context;
  context.event_name = hook.event_name;
  context.server_name = "test-server";
  context.tool_name = "test-tool";
  context.arguments = nlohmann::json{{"test", true}};
  context.query = "test query";
  return context;
}

Status test(const hook_cmd::Test& c, DispatchContext& dispatch) {
  auto hook = existing(*dispatch.core_db, c.id);
  if (!hook) return fail(hook.error());
  project::print_line(fmt::format("Testing hook '{}' (id={})...", hook->name, hook->id));
  he::HookContext context;
  if (c.context) {
    auto read = he::read_context(*c.context);
    if (!read) refuse(fmt::format("Invalid context JSON: {}\n", read.error().chain()));
    context = *std::move(read);
  } else {
    context = test_context(*hook);
  }
  // Every enabled hook of the tested hook's event runs, not only this one.
  auto engine = he::HookEngine::new_(dispatch.core_db);
  const he::HookResult result = he::run_hooks(*engine, hook->event_name, context);
  project::print_line(fmt::format("Result: blocked={}, reason={}, output={}", result.blocked,
                                  result.reason.value_or("-"), result.output.value_or("-")));
  return {};
}

}  // namespace

orv::Status handle(const Hook& command, DispatchContext& context) {
  if (!context.core_db) return fail("the core database is not open");
  db::Database& db = *context.core_db;
  return command.command.visit([&](const auto& c) -> Status {
    using T = std::decay_t<decltype(c)>;
    if constexpr (std::is_same_v<T, hook_cmd::List>)
      return list(c, db);
    else if constexpr (std::is_same_v<T, hook_cmd::Add>)
      return add(c, db);
    else if constexpr (std::is_same_v<T, hook_cmd::Remove>)
      return remove(c, db);
    else if constexpr (std::is_same_v<T, hook_cmd::Enable>)
      return set_enabled(c.id, true, db);
    else if constexpr (std::is_same_v<T, hook_cmd::Disable>)
      return set_enabled(c.id, false, db);
    else
      return test(c, context);
  });
}

}  // namespace orv::cli::cmd
