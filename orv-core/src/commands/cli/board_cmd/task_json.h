// The detail document of one task as `board show --json` prints it (the
// task, its runs, parents, children, events and comments), and the writers
// of its "events" and "comments" fields.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "board/board_records.h"

namespace orv::cli::board {

// Everything `show` reads about one task: runs newest attempt first,
// events and comments oldest first.
struct TaskDetail {
  orv::board::Task task;
  std::vector<orv::board::TaskRun> runs{};
  std::vector<std::string> parents{};
  std::vector<std::string> children{};
  std::vector<orv::board::TaskEvent> events{};
  std::vector<orv::board::TaskComment> comments{};
};

// Sets record["events"] / record["comments"] to the array of the records'
// JSON forms, in the order given.
void write_events_field(nlohmann::ordered_json& record,
                        const std::vector<orv::board::TaskEvent>& events);
void write_comments_field(nlohmann::ordered_json& record,
                          const std::vector<orv::board::TaskComment>& comments);

// {"task", "runs", "parents", "children", "events", "comments"} in this order.
nlohmann::ordered_json to_json(const TaskDetail& detail);

}  // namespace orv::cli::board
