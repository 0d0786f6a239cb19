// The records of the schedule routes: the body of POST /api/schedule and the
// task object of the listing. Plain values; the body is read by
// read_json_body (api.h), the object written with sorted keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/scheduled_tasks.h"

namespace orv::api_http::routes::schedule {

// The body of POST /api/schedule. The five texts are stored as sent; an
// absent `timezone` takes the kind's default, an absent `next_run_at` is
// computed from the schedule. In the array form the two optional texts
// must be there (null allowed), so an array is eight values long.
struct AddRequest {
  static constexpr std::string_view kName = "AddRequest";
  std::string name;
  std::string schedule;
  std::string schedule_type;
  std::string payload_type;
  std::string payload;
  bool one_shot = false;
  std::optional<std::string> next_run_at;
  std::optional<std::string> timezone;

  void fields(auto& f) {
    f.required("name", name);
    f.required("schedule", schedule);
    f.required("schedule_type", schedule_type);
    f.required("payload_type", payload_type);
    f.required("payload", payload);
    f("one_shot", one_shot);
    f.item_required("next_run_at", next_run_at);
    f.item_required("timezone", timezone);
  }
  friend bool operator==(const AddRequest&, const AddRequest&) = default;
};

// One listed task: the nine columns the listing reads, flags as booleans,
// absent instants as null, the payload as the text stored.
nlohmann::json task_json(db::ScheduledTask task);

}  // namespace orv::api_http::routes::schedule
