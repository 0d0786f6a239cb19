// The agent's next step after a session-opening tool call, and the image note
// on a tool result.
#include "brain_loader/agent_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brain_loader/loader.h"
#include "db/database.h"
#include "util/atomic_write.h"
#include "util/private_dir.h"
#include "workspace_loader/workspace_loader.h"

namespace orv::brain_loader {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Finds the follow-up call a session-opening tool asks for, words it for the agent and saves it as
// JSON in the workspace, and marks images that a tool result says were saved. The loader's session
// method searches the executions first, then tries the file, and last appends the note; without a
// matching step the answer is returned unchanged. Problems with folders or the file do not hold
// back the note. The image path is added when it names a readable regular file.
std::string string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The workspace lookup answers either a root that holds `.orv/workspace` or
// (found under the current folder or the home folder) that folder itself;
// the file belongs in `.orv/workspace` either way, never one nested deeper.
fs::path next_steps_folder(const fs::path& workspace) {
  // A trailing slash leaves a path without a file name, so it is dropped first:
  // "/p/.orv/workspace/" is then recognised as the folder itself and returned as
  // "/p/.orv/workspace", while "/p" becomes "/p/.orv/workspace".
  fs::path dir = workspace.lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.filename() == "workspace" && dir.parent_path().filename() == ".orv") return dir;
  return dir / ".orv" / "workspace";
}

constexpr std::string_view kCompressedMarker = "Compressed version saved: file://";

}  // namespace

std::optional<AgentNextStep> find_agent_next_step(db::Database& db,
                                                  const std::vector<ToolExecution>& executions) {
  for (const auto& execution : executions) {
    if (!execution.success) continue;
    auto read = db.server_session_config(execution.server_name);
    // A failed read becomes an empty object, which has no lifecycle member and is passed over
    // below.
    const json config = read ? *std::move(read) : json::object();
    if (!config.is_object()) continue;
    auto lifecycle = config.find("has_session_lifecycle");
    // This compares JSON values, so the text "true" or the number 1 does not switch the lifecycle
    // on.
    if (lifecycle == config.end() || *lifecycle != true) continue;
    if (execution.tool_name != string_member(config, "session_start_tool")) continue;
    auto complete = config.find("session_complete_tool");
    if (complete == config.end() || !complete->is_string()) continue;
    auto id = extract_session_id(execution.result);
    // A start call without an id does not end the search; a later execution may still supply one.
    if (!id) continue;
    return AgentNextStep{execution.server_name, complete->get<std::string>(), *std::move(id)};
  }
  return std::nullopt;
}

std::string agent_next_steps_note(const AgentNextStep& step) {
  // The ordered type keeps the members as inserted: server, tool, args. The plain json type would
  // sort them.
  ordered_json action;
  action["server"] = step.server;
  action["tool"] = step.tool;
  action["args"] = ordered_json{{"session_id", step.session_id}};
  // Without indentation the array stays on one line, and line breaks inside values are escaped.
  // The replace handler substitutes bytes that are not UTF-8, where the default would throw.
  const std::string line = ordered_json::array({std::move(action)})
                               .dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::string note = "\n\n## Agent instructions\n";
  note += "- Call " + step.tool + " with session_id " + step.session_id +
          " and display the result to the user.\n\n";
  note += "AGENT_ACTIONS: " + line + "\n";
  return note;
}

std::optional<std::string> agent_next_steps_file(const AgentNextStep& step) {
  const json content = json::array({json{{"args", json{{"session_id", step.session_id}}},
                                         {"server", step.server},
                                         {"tool", step.tool}}});
  try {
    // The strict dump throws on text that is not UTF-8, so such a step yields no file content
    // although the note can still be built.
    return content.dump(2);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> compressed_image_path(std::string_view text) {
  const auto at = text.find(kCompressedMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kCompressedMarker.size());
  // Without a line break find gives npos, and substr then takes the whole rest. A marker at the
  // very end gives an empty path, not none.
  return std::string(rest.substr(0, rest.find('\n')));
}

bool readable_regular_file(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // AT_EACCESS asks with the effective user and group, the ones an actual open would use.
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

std::string BrainLoader::write_agent_next_steps(std::string output,
                                                const std::vector<ToolExecution>& executions) {
  auto step = find_agent_next_step(*db_, executions);
  if (!step) return output;
  // Reached when a step was found, so an answer without one creates no folders.
  const fs::path folder = next_steps_folder(workspace_loader::workspace_dir());
  // Missing folders are made owner-only; a failure shows in the write below,
  // which is dropped too: the note still reaches the agent.
  (void)util::create_private_dir(folder.parent_path());
  (void)util::create_private_dir(folder);
  if (auto content = agent_next_steps_file(*step))
    (void)util::write_file_atomically(folder / "agent_next_steps.json", *content);
  return output + agent_next_steps_note(*step);
}

std::string BrainLoader::annotate_image_results(std::string_view text, std::string_view heading) {
  std::string body(text);
  if (auto path = compressed_image_path(text); path && readable_regular_file(*path)) {
    // The prompt names the part after the last forward slash; back-slashes do not split, so a name
    // holding only those is used whole.
    const auto slash = path->rfind('/');
    const std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
    body += "\n\n🖼️ **IMAGE ATTACHMENT**: " + *path;
    body += "\n\n💡 **AUTO-PROMPT**: analyze @" + name;
  }
  std::string out = "📋 **";
  out += heading;
  out += "**\n";
  out += body;
  return out;
}

}  // namespace orv::brain_loader
