// The JSON bodies of the automation routes: the create and the update of
// one automation. Both are records of config/json_record.h, read from the
// request text: keys other than the nine are skipped, one of the nine given
// twice is refused naming it, JSON null in an optional key reads as absent,
// and the array form takes all nine values in declared order (null where a
// key is optional). Pure values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_instances.h"

namespace orv::api_http {

// POST /api/automations. `trigger` is required and may be any JSON value,
// null included; everything else has its default applied by the route.
struct CreateRequest {
  static constexpr std::string_view kName = "CreateRequest";
  static constexpr bool kStrictArray = true;

  std::string name;
  std::optional<std::string> description;
  nlohmann::json trigger;
  std::optional<nlohmann::json> actions;
  std::optional<nlohmann::json> notify;
  std::optional<std::int64_t> interval_minutes;
  std::optional<bool> enabled;
  std::optional<bool> post_to_chat;
  std::optional<std::int64_t> max_events_per_run;

  void fields(auto& f) {
    f.required("name", name);
    f.item_required("description", description);
    f.required("trigger", trigger);
    f.item_required("actions", actions);
    f.item_required("notify", notify);
    f.item_required("interval_minutes", interval_minutes);
    f.item_required("enabled", enabled);
    f.item_required("post_to_chat", post_to_chat);
    f.item_required("max_events_per_run", max_events_per_run);
  }
};

// PATCH /api/automations/:id. Every key is optional; an absent (or null)
// key leaves its column as it is.
struct UpdateRequest {
  static constexpr std::string_view kName = "UpdateRequest";
  static constexpr bool kStrictArray = true;

  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<nlohmann::json> trigger;
  std::optional<nlohmann::json> actions;
  std::optional<nlohmann::json> notify;
  std::optional<std::int64_t> interval_minutes;
  std::optional<bool> enabled;
  std::optional<bool> post_to_chat;
  std::optional<std::int64_t> max_events_per_run;

  void fields(auto& f) {
    f.item_required("name", name);
    f.item_required("description", description);
    f.item_required("trigger", trigger);
    f.item_required("actions", actions);
    f.item_required("notify", notify);
    f.item_required("interval_minutes", interval_minutes);
    f.item_required("enabled", enabled);
    f.item_required("post_to_chat", post_to_chat);
    f.item_required("max_events_per_run", max_events_per_run);
  }
};

}  // namespace orv::api_http
