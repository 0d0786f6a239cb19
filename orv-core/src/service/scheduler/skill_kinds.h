// The skill and script kinds: `brain "/skill <payload>"` and the script
// executor's `execute_script` tool through `call`, each a bounded child.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::scheduler {

// What a script payload names: the server, the script and the parameters
// as compact JSON; or why it names nothing runnable.
struct ScriptCall {
  std::string server;
  std::string script;
  std::string params_json = "{}";
};
struct ScriptPayload {
  std::optional<ScriptCall> call;
  std::string rejected;  // the reason, when `call` is empty
};
ScriptPayload read_script_payload(std::string_view payload);

// The tool arguments of a script call, one compact JSON object.
std::string script_arguments(const ScriptCall& call);

// The skill named by a payload: its first white-space word, else the
// payload itself.
std::string skill_name(std::string_view payload);

}  // namespace orv::scheduler
