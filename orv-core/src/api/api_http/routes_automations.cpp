// The automation routes: list, read, create, update, delete, reset and run.
// All but the run do their one statement on the request's thread; the run
// goes to the daemon's blocking pool, since the engine starts tool calls
// and waits for them.
#include <exception>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api_http/automation_records.h"
#include "api_http/automations_requests.h"
#include "api_http/routes.h"
#include "automations/run_due.h"
#include "daemon/blocking_pool.h"
#include "db/database.h"
#include "time_util/time_util.h"
#include "util/json_instances.h"

namespace orv::api_http::routes::automations {
namespace {

using json = nlohmann::json;

constexpr std::string_view kNotFound = "automation not found";

ApiResponse data_answer(json data) { return ok_answer(json{{"data", std::move(data)}}); }

using RunOutcome = Result<std::optional<json>>;

// Runs the automation on the blocking pool and waits for it, however long
// the engine takes. The job holds its own database handle and folder, so
// it finishes and is recorded even when nobody waits for it any more.
std::expected<RunOutcome, std::string> run_on_pool(std::shared_ptr<db::Database> db, std::filesystem::path root,
                                                   std::int64_t id) {
  auto done = std::make_shared<std::promise<RunOutcome>>();
  auto outcome = done->get_future();
  auto posted = daemon::blocking_pool().post([done, db = std::move(db), root = std::move(root), id] {
    try {
      done->set_value(::orv::automations::run_now_task(*db, root, id));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (!posted) return std::unexpected(posted.error().message());
  try {
    return std::expected<RunOutcome, std::string>(std::in_place, outcome.get());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

}  // namespace

ApiResponse list(const ApiState& state, const ApiRequest& /*request*/) {
  auto rows = select_all(*state.core_db);
  if (!rows) return db_error(std::move(rows.error()));
  const auto count = rows->size();
  return data_answer({{"count", count}, {"automations", json(*std::move(rows))}});
}

ApiResponse get(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id.error());
  auto automation = select_one(*state.core_db, *id);
  if (!automation) return db_error(std::move(automation.error()));
  if (!*automation) return error_answer(404, kNotFound);
  auto runs = select_runs(*state.core_db, *id);
  if (!runs) return db_error(std::move(runs.error()));
  return data_answer({{"automation", **std::move(automation)}, {"runs", json(*std::move(runs))}});
}

ApiResponse create(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<CreateRequest>(request);
  if (!body) return std::move(body.error());
  const NewAutomation row = new_automation(*body, time_util::now_utc_string());
  auto id = insert_row(*state.core_db, row);
  if (!id) return db_error(std::move(id.error()));
  return data_answer({{"id", *id}, {"name", body->name}});
}

ApiResponse update(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id.error());
  auto body = read_json_body<UpdateRequest>(request);
  if (!body) return std::move(body.error());
  const UpdateStatement statement = update_statement(*body, time_util::now_utc_string(), *id);
  auto changed = update_row(*state.core_db, statement.sql, statement.values);
  if (!changed) return db_error(std::move(changed.error()));
  return data_answer({{"id", *id}, {"updated", *changed}});
}

ApiResponse delete_(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id.error());
  auto deleted = delete_row(*state.core_db, *id);
  if (!deleted) return db_error(std::move(deleted.error()));
  if (*deleted == 0) return error_answer(404, kNotFound);
  return data_answer({{"id", *id}, {"deleted", true}});
}

ApiResponse reset_state(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id.error());
  auto changed = reset_row(*state.core_db, *id);
  if (!changed) return db_error(std::move(changed.error()));
  if (*changed == 0) return error_answer(404, kNotFound);
  return data_answer({{"id", *id}, {"reset", true}});
}

ApiResponse run(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id.error());
  auto outcome = run_on_pool(state.core_db, state.root, *id);
  if (!outcome) return error_answer(500, "run task failed: " + outcome.error());
  if (!*outcome) return error_answer(500, outcome->error().chain());
  if (!**outcome) return error_answer(404, kNotFound);
  return data_answer(
      {{"id", *id}, {"queued", false}, {"ran", true}, {"run", ***std::move(outcome)}, {"note", "Ran now."}});
}

}  // namespace orv::api_http::routes::automations
