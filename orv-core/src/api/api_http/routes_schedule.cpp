// The schedule routes: list, add and delete rows of `scheduled_tasks` in
// orv-core.db. They only read and write rows; the worker's scheduler picks
// up what they add at its next tick.
#include "api_http/routes.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api_http/schedule_requests.h"
#include "db/database.h"
#include "db/scheduled_tasks.h"
#include "db/sqlite_names.h"
#include "scheduler/schedule_text.h"

namespace orv::api_http::routes::schedule {
namespace {

using Json = nlohmann::json;

ApiResponse db_error(const Error& error) { return error_answer(500, error.message()); }

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

Json optional_text(std::optional<std::string> text) {
  return text ? Json(std::move(*text)) : Json(nullptr);
}

}  // namespace

Json task_json(db::ScheduledTask task) {
  Json out = Json::object();
  out["id"] = task.id;
  out["name"] = std::move(task.name);
  out["schedule"] = std::move(task.schedule);
  out["schedule_type"] = std::move(task.schedule_type);
  out["payload"] = std::move(task.payload);
  out["enabled"] = task.enabled != 0;
  out["one_shot"] = task.one_shot != 0;
  out["next_run_at"] = optional_text(std::move(task.next_run_at));
  out["last_run_at"] = optional_text(std::move(task.last_run_at));
  return out;
}

ApiResponse list(const ApiState& state, const ApiRequest& /*request*/) {
  auto tasks = state.core_db->list_scheduled_tasks();
  if (!tasks) return db_error(tasks.error());
  Json items = Json::array();
  for (auto& task : *tasks) items.push_back(task_json(std::move(task)));
  const std::size_t count = items.size();
  return ok_answer(Json{{"data", Json{{"count", count}, {"tasks", std::move(items)}}}});
}

ApiResponse add(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<AddRequest>(request);
  if (!body) return std::move(body).error();
  const AddRequest& r = *body;

  auto timezone = scheduler::default_schedule_timezone(r.schedule_type, view(r.timezone));
  if (!timezone) return error_answer(400, timezone.error().message());

  // A given first run is stored as sent, unchecked; one that cannot be
  // computed stays NULL, which the scheduler takes as due at once.
  const std::optional<std::string> next_run_at =
      r.next_run_at ? r.next_run_at
                    : scheduler::next_run_at(r.schedule, r.schedule_type, view(*timezone));

  auto id = state.core_db->add_scheduled_task(r.name, r.schedule, r.schedule_type, r.payload_type,
                                              r.payload, r.one_shot, view(next_run_at),
                                              view(*timezone));
  if (!id) {
    // The store refuses a name that an enabled task holds with its no-row
    // error.
    if (id.error().code() == db::kNoRowsCode)
      return error_answer(409, "task '" + r.name + "' already exists");
    return db_error(id.error());
  }
  return ok_answer(Json{{"data", Json{{"id", *id}, {"name", r.name}}}});
}

ApiResponse delete_(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id).error();
  // A paused task counts as missing: only enabled rows are deleted here.
  auto enabled = state.core_db->is_task_enabled(*id);
  if (!enabled) return db_error(enabled.error());
  if (!*enabled) return error_answer(404, "task not found");
  if (auto done = state.core_db->delete_scheduled_task(*id); !done) return db_error(done.error());
  return ok_answer(Json{{"data", Json{{"deleted", true}, {"id", *id}}}});
}

}  // namespace orv::api_http::routes::schedule
