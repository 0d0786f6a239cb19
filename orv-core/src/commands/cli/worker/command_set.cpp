// The verb table and the argument rules of the worker's command set. Every
// verb answers a reply object; an exception that escapes a verb becomes the
// reply its group gives a failed job, so no request can end the worker.
#include "cli/worker/command_set.h"

#include <exception>

#include "build_identity/build_identity.h"
#include "cli/worker/replies.h"
#include "cli/worker/verbs.h"
#include "util/exception_text.h"
#include "util/json_instances.h"

namespace orv::worker {
namespace {

using json = nlohmann::json;

// The member `key` of `args`, when `args` is an object that has it.
const json* member(const json* args, std::string_view key) {
  if (args == nullptr || !args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

std::string failure_text(const std::exception_ptr& error) {
  std::string text = util::exception_message(error);
  return text.empty() ? std::string("unknown exception") : text;
}

// What a verb that threw answers: the failed tool-call job of `tool`, else
// the reply of a failed command task.
json thrown_reply(std::string_view verb, const std::exception_ptr& error) {
  const std::string text = failure_text(error);
  if (verb == "tool") return call_failure("tool call task panicked: " + text);
  json reply = call_failure("dispatch task failed: " + text);
  reply["stderr"] = "dispatch task failed";
  return reply;
}

json ping() {
  json reply = text_reply("pong");
  reply["build"] = build_identity::current().to_json();
  return reply;
}

json version() { return text_reply("orv-core v" + build_identity::current().version); }

json run_verb(std::string_view verb, const json* args, const WorkerContext& ctx, std::stop_token stop) {
  if (verb == "ping") return ping();
  if (verb == "version") return version();
  if (verb == "tool") return tool_verb(args, ctx, stop);
  if (verb == "evict") return evict_verb(args, ctx);
  if (verb == "brain") return brain_verb(args, ctx, std::move(stop));
  if (auto reply = catalogue_verb(verb, args, ctx)) return *std::move(reply);
  return refusal("unknown command: " + std::string(verb));
}

// Every verb of the table; any other text is refused.
constexpr std::string_view kVerbs[] = {
    "ping",          "version",       "tool",     "evict",       "brain",     "list",
    "list-skills",   "list-tools-db", "find-tool", "tool-schema", "export-servers",
    "health-stats",  "approvals",     "schedule-list", "status",  "enable",    "disable", "log"};

}  // namespace

bool answers_at_once(std::string_view verb) {
  if (verb == "ping" || verb == "version") return true;
  for (std::string_view known : kVerbs)
    if (verb == known) return false;
  return true;
}

json handle_command(std::string_view verb, const json* args, const WorkerContext& ctx, std::stop_token stop) {
  try {
    return run_verb(verb, args, ctx, std::move(stop));
  } catch (...) {
    return thrown_reply(verb, std::current_exception());
  }
}

std::optional<std::string> text_arg(const json* args, std::string_view key) {
  const json* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool flag_arg(const json* args, std::string_view key) {
  const json* value = member(args, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::uint64_t count_arg(const json* args, std::string_view key) {
  constexpr std::uint64_t kDefault = 10;
  const json* value = member(args, key);
  if (value == nullptr) return kDefault;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value built in code may hold a non-negative integer as signed.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return kDefault;
}

}  // namespace orv::worker
