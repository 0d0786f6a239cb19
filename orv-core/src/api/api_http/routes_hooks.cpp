// The hook routes: list, add, remove and switch rows of `hooks` in
// orv-core.db. They store and return what they are given; only a
// configuration the hook engine could not read is refused. Each write
// moves the process's hook change counter (db/hooks.h) through the store.
#include "api_http/routes.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api_http/hooks_requests.h"
#include "db/database.h"
#include "db/hooks.h"
#include "db/rows_core.h"
#include "hook_engine/hook_engine.h"

namespace orv::api_http::routes::hooks {
namespace {

using Json = nlohmann::json;

ApiResponse db_error(const Error& error) { return error_answer(500, error.message()); }

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The stored text as one JSON value; null when there is none or when the
// text (written by another tool, say) is not exactly one JSON value.
Json config_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

}  // namespace

Json hook_json(const db::HookRecord& hook) {
  Json out = Json::object();
  out["id"] = hook.id;
  out["name"] = hook.name;
  out["event_name"] = hook.event_name;
  out["matcher_type"] = optional_text(hook.matcher_type);
  out["matcher_value"] = optional_text(hook.matcher_value);
  out["hook_type"] = hook.hook_type;
  out["hook_command"] = hook.hook_command;
  out["hook_config"] = config_value(hook.hook_config);
  out["priority"] = hook.priority;
  out["enabled"] = hook.enabled != 0;
  return out;
}

ApiResponse list(const ApiState& state, const ApiRequest& request) {
  auto query = query_pairs(request);
  if (!query) return std::move(query).error();
  std::optional<std::string_view> event;
  if (auto it = query->find("event"); it != query->end()) event = it->second;

  auto hooks = state.core_db->list_hooks(event);
  if (!hooks) return db_error(hooks.error());
  Json items = Json::array();
  for (const auto& hook : *hooks) items.push_back(hook_json(hook));
  const std::size_t count = items.size();
  return ok_answer(Json{{"data", Json{{"count", count}, {"hooks", std::move(items)}}}});
}

ApiResponse create(const ApiState& state, const ApiRequest& request) {
  auto body = read_json_body<CreateRequest>(request);
  if (!body) return std::move(body).error();
  const CreateRequest& r = *body;

  // Stored compact with sorted keys. A configuration the engine cannot read
  // would run a blocking hook as a non-blocking one, so it is refused, as
  // `hook add` refuses it.
  std::optional<std::string> config;
  if (r.hook_config && !r.hook_config->is_null()) {
    config = r.hook_config->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (auto read = hook_engine::read_config(*config); !read)
      return error_answer(400, fmt::format("Invalid config JSON: {}", read.error().chain()));
  }

  db::NewHook hook{.name = r.name,
                   .event_name = r.event_name,
                   .matcher_type = view(r.matcher_type),
                   .matcher_value = view(r.matcher_value),
                   .hook_type = r.hook_type,
                   .hook_command = r.hook_command,
                   .hook_config = view(config),
                   .priority = r.priority};
  auto id = state.core_db->insert_hook(hook);
  if (!id) return db_error(id.error());
  return ok_answer(Json{{"data", Json{{"id", *id}, {"name", r.name}}}});
}

ApiResponse delete_(const ApiState& state, const ApiRequest& request) {
  auto id = path_integer(request, "id");
  if (!id) return std::move(id).error();
  // No not-found answer: deleting an id without a row succeeds.
  if (auto done = state.core_db->delete_hook(*id); !done) return db_error(done.error());
  return ok_answer(Json{{"data", Json{{"deleted", true}, {"id", *id}}}});
}

ApiResponse toggle(const ApiState& state, const ApiRequest& request) {
  // The path is read before the body.
  auto id = path_integer(request, "id");
  if (!id) return std::move(id).error();
  auto body = read_json_body<ToggleRequest>(request);
  if (!body) return std::move(body).error();
  if (auto done = state.core_db->set_hook_enabled(*id, body->enabled); !done)
    return db_error(done.error());
  return ok_answer(Json{{"data", Json{{"enabled", body->enabled}, {"id", *id}}}});
}

}  // namespace orv::api_http::routes::hooks
