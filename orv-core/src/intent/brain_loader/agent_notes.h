// The notes the brain loader adds to its answer for the agent that reads it:
// the next call of a session a tool opened (BrainLoader::write_agent_next_steps)
// and the image file a tool saved (BrainLoader::annotate_image_results). The
// two members are declared in loader.h; these are their parts.
//
// Pure apart from find_agent_next_step (reads the core database) and
// readable_regular_file (asks the file system); thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brain_loader/records.h"

namespace orv::db {
class Database;
}

namespace orv::brain_loader {

// The call a session-opening tool asks the agent to make next.
struct AgentNextStep {
  std::string server;
  std::string tool;  // the server's "session_complete_tool"
  std::string session_id;
  friend bool operator==(const AgentNextStep&, const AgentNextStep&) = default;
};

// The first successful execution whose server's session configuration has
// "has_session_lifecycle" true, whose tool is exactly its
// "session_start_tool" and which names a "session_complete_tool" (both JSON
// texts), and whose result yields a session id; none when no execution does.
// An unreadable configuration counts as none; a result without an id passes
// on to the next execution.
std::optional<AgentNextStep> find_agent_next_step(db::Database& db,
                                                  const std::vector<ToolExecution>& executions);

// "\n\n## Agent instructions\n- Call <tool> with session_id <id> and display
// the result to the user.\n\nAGENT_ACTIONS: [{"server":…,"tool":…,"args":
// {"session_id":…}}]\n", the line compact JSON in that member order.
std::string agent_next_steps_note(const AgentNextStep& step);

// The content of agent_next_steps.json: the same one-element array, members
// in byte order, indented by two blanks; none when it cannot be written as
// JSON (text that is not UTF-8).
std::optional<std::string> agent_next_steps_file(const AgentNextStep& step);

// The path after the first "Compressed version saved: file://", up to the
// line break or the end of the text; none without that marker.
std::optional<std::string> compressed_image_path(std::string_view text);

// Whether `path` (links followed) is a regular file this process may read.
// Nothing is opened, so a pipe or a device named by a tool's output is
// never touched.
bool readable_regular_file(const std::string& path);

}  // namespace orv::brain_loader
