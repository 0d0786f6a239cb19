// The detail document of `board show --json` and its field writers.
#include "cli/board_cmd/task_json.h"

#include "cli/board_cmd/json_array.h"

namespace orv::cli::board {

void write_events_field(nlohmann::ordered_json& record,
                        const std::vector<orv::board::TaskEvent>& events) {
  // No events give an empty array, not null, because json_array starts from an array. Assigning
  // replaces an "events" field already in the record.
  record["events"] = json_array(events);
}

void write_comments_field(nlohmann::ordered_json& record,
                          const std::vector<orv::board::TaskComment>& comments) {
  record["comments"] = json_array(comments);
}

nlohmann::ordered_json to_json(const TaskDetail& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the order of these statements is the order of the
  // printed keys; moving one changes the document.
  out["task"] = orv::board::to_json(d.task);
  out["runs"] = json_array(d.runs);
  out["parents"] = d.parents;
  out["children"] = d.children;
  write_events_field(out, d.events);
  write_comments_field(out, d.comments);
  return out;
}

}  // namespace orv::cli::board
